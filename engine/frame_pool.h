// The fixed set of frames shared by one source (producer, decode thread) and the presenter
// (consumer, display thread). The producer blocks while every frame is in use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/signal.h"
#include "engine/video_frame.h"
#include "platform/lock.h"

namespace kelmira {

class FramePool {
 public:
  // Presenter constructor. `renderer` (may be null) is where surfaces come from.
  explicit FramePool(OverlayRenderer* renderer);
  // Destroys every frame. The owner guarantees nobody uses the pool any more.
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // Source, while reading its headers. Before Allocate: takes the request (width and
  // height rounded down to multiples of 16) and reports it in `result`; a request with a
  // zero field changes nothing. After Allocate: reports the allocated format.
  void Configure(const FrameFormat& request, FrameFormat& result);
  // Source, right after Configure. Makes the frames once, each in a renderer surface when
  // one can be made, else in system memory. Returns false only when the heap cannot hold
  // a system-memory frame; the pool then stays without frames.
  bool Allocate();
  // Decode thread. Takes the first free frame in pool order. Blocks while none is free;
  // returns false at once when the pool has no frames or its waits were cancelled.
  bool Acquire(VideoFrame*& frame);
  // Presenter, flush, or a source being destroyed. Gives a frame back and wakes a waiting
  // producer; a null frame or one of another pool changes nothing.
  void Release(VideoFrame* frame);
  // Window thread, when the decode thread is being stopped. Releases a producer blocked in
  // Acquire, and makes every later Acquire give false, so stopping never waits for the
  // next picture's due time.
  void CancelWaits();
  // Window thread, between attempts to open a file, while no frame is held or queued.
  // Destroys every frame (giving its surface back to the renderer) and restores the state
  // of construction: the default format, and waits no longer cancelled. Returns false,
  // changing nothing, while any frame is in use.
  bool Reset();

  // Test and diagnostics access, under the pool's lock.
  size_t FrameCount();
  VideoFrame* Frame(size_t index);

 private:
  std::vector<std::unique_ptr<VideoFrame>> frames;  // guarded by `lock`
  // The format in force until a source configures another.
  static constexpr uint32_t DefaultCount = 5;
  static constexpr uint32_t DefaultWidth = 320;
  static constexpr uint32_t DefaultHeight = 240;

  uint32_t count = DefaultCount;    // guarded by `lock`
  uint32_t width = DefaultWidth;    // guarded by `lock`
  uint32_t height = DefaultHeight;  // guarded by `lock`
  bool cancelled = false;  // guarded by `lock`
  OverlayRenderer* renderer;
  RecursiveLock lock;  // guards frames, every frame's use_count, the format and `cancelled`
  Signal frame_freed;  // wakes a producer waiting in Acquire; set only outside `lock`
};

}  // namespace kelmira
