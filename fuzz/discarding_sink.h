// A FrameSink that hands every submitted frame straight back to its pool, so a source
// never waits for a presenter. The pool has no renderer: frames live in system memory.
#pragma once

#include <cstdint>

#include "engine/frame_pool.h"
#include "engine/frame_sink.h"
#include "engine/video_frame.h"
#include "fuzz/harness.h"

namespace kelmira::fuzz {

class DiscardingSink final : public FrameSink {
 public:
  FramePool* GetFramePool() override { return &pool; }
  void Submit(VideoFrame* frame) override {
    if (!Owns(frame) || frame->use_count != 1) Fail("submitted a frame the source does not hold");
    ++submitted;
    pixels += uint64_t{frame->width} * frame->height;
    pool.Release(frame);
  }
  // A player paces decoding by the pictures' times; without a presenter a small hostile
  // file (thousands of tiny pictures of the largest size) could keep a harness copying
  // for minutes. Past this many output pixels a harness stops, which is no finding.
  bool BudgetSpent() const { return pixels > (uint64_t{1} << 31); }

  // Once the source is destroyed every frame must be back in the pool.
  void CheckAllReturned() {
    for (size_t i = 0; i < pool.FrameCount(); ++i) {
      if (pool.Frame(i)->use_count != 0) Fail("a destroyed source still holds a frame");
    }
  }

  uint64_t submitted = 0;
  uint64_t pixels = 0;

 private:
  bool Owns(const VideoFrame* frame) {
    for (size_t i = 0; i < pool.FrameCount(); ++i) {
      if (pool.Frame(i) == frame) return true;
    }
    return false;
  }

  FramePool pool{nullptr};
};

}  // namespace kelmira::fuzz
