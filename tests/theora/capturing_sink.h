// A FrameSink for the tests: keeps a copy of every submitted frame, cropped to a given
// visible size, and gives the frame back to its pool at once, so a single thread can drive
// a source.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/frame_pool.h"
#include "engine/frame_sink.h"
#include "engine/video_frame.h"
#include "output/yv12_layout.h"

namespace kelmira::test {

struct CapturedPicture {
  int64_t timestamp = 0;
  uint32_t frame_width = 0;  // the pool frame's size
  uint32_t frame_height = 0;
  uint32_t width = 0;  // the visible size the sink cropped to
  uint32_t height = 0;
  std::vector<uint8_t> y, u, v;  // width × height, then ((width + 1) / 2) × ((height + 1) / 2) each
  // Every sample of the frame past the visible picture repeats the picture's nearest edge
  // sample, in all three planes.
  bool padding_repeats_edge = false;
};

class CapturingSink final : public FrameSink {
 public:
  FramePool* GetFramePool() override { return &pool; }

  // The visible size to crop to; pictures wider or taller than the frame keep its size.
  void SetVisibleSize(uint32_t width, uint32_t height) {
    visible_width = width;
    visible_height = height;
  }

  void Submit(VideoFrame* frame) override {
    uint32_t width = 0, height = 0;
    int32_t pitch = 0;
    uint8_t* address = nullptr;
    if (frame->Lock(width, height, pitch, address)) {
      CapturedPicture picture;
      picture.timestamp = frame->timestamp;
      picture.frame_width = width;
      picture.frame_height = height;
      picture.width = visible_width < width ? visible_width : width;
      picture.height = visible_height < height ? visible_height : height;
      const Yv12Planes planes = Yv12Layout::FromLock(width, height, pitch).PlanesAt(address);
      Crop(planes.y, planes.luma_pitch, picture.width, picture.height, picture.y);
      const Yv12Layout visible{picture.width, picture.height, uint32_t(pitch)};
      const Yv12Layout whole = Yv12Layout::FromLock(width, height, pitch);
      picture.padding_repeats_edge =
          RepeatsEdge(planes.y, planes.luma_pitch, picture.width, picture.height, width, height) &&
          RepeatsEdge(planes.u, planes.chroma_pitch, visible.ChromaWidth(), visible.ChromaHeight(),
                      whole.ChromaWidth(), whole.ChromaHeight()) &&
          RepeatsEdge(planes.v, planes.chroma_pitch, visible.ChromaWidth(), visible.ChromaHeight(),
                      whole.ChromaWidth(), whole.ChromaHeight());
      Crop(planes.u, planes.chroma_pitch, visible.ChromaWidth(), visible.ChromaHeight(), picture.u);
      Crop(planes.v, planes.chroma_pitch, visible.ChromaWidth(), visible.ChromaHeight(), picture.v);
      frame->Unlock();
      pictures.push_back(std::move(picture));
    }
    pool.Release(frame);
  }

  FramePool pool{nullptr};
  std::vector<CapturedPicture> pictures;

 private:
  static void Crop(const uint8_t* plane, size_t pitch, uint32_t width, uint32_t height,
                   std::vector<uint8_t>& out) {
    out.resize(size_t{width} * height);
    for (uint32_t r = 0; r < height; ++r) std::memcpy(&out[size_t{r} * width], plane + r * pitch, width);
  }

  static bool RepeatsEdge(const uint8_t* plane, size_t pitch, uint32_t width, uint32_t height,
                          uint32_t full_width, uint32_t full_height) {
    if (width == 0 || height == 0) return false;
    for (uint32_t r = 0; r < full_height; ++r) {
      const uint8_t* const from = plane + (r < height ? r : height - 1) * pitch;
      for (uint32_t c = 0; c < full_width; ++c) {
        if ((r >= height || c >= width) && plane[r * pitch + c] != from[c < width ? c : width - 1]) {
          return false;
        }
      }
    }
    return true;
  }

  uint32_t visible_width = 0xffffffffu;
  uint32_t visible_height = 0xffffffffu;
};

}  // namespace kelmira::test
