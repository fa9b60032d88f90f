// The frame sink of kelmira-decode: a pool of system-memory frames whose every submitted
// frame is handed to a callback and returned to the pool at once.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/frame_pool.h"
#include "engine/frame_sink.h"
#include "output/yv12_layout.h"

namespace kelmira {

// The planes of a locked frame, cropped by the reader to the video size.
struct PictureView : Yv12Planes {
  uint32_t width = 0;   // frame size, at least the video size
  uint32_t height = 0;
};

class DecodeSink final : public FrameSink {
 public:
  // Called on the decoding thread for every frame, in submission order.
  using Consumer = std::function<void(const VideoFrame& frame, const PictureView& view)>;

  explicit DecodeSink(Consumer consumer) : consumer(std::move(consumer)) {}
  FramePool* GetFramePool() override { return &pool; }
  // Locks the frame, passes it to the consumer and releases it, also when the consumer
  // throws (which passes on). Never blocks.
  void Submit(VideoFrame* frame) override;
  uint32_t Submitted() const { return submitted; }

 private:
  FramePool pool{nullptr};
  Consumer consumer;
  uint32_t submitted = 0;
};

}  // namespace kelmira
