// A FrameSink that hands every submitted frame straight back to its pool, so a source
// never waits for a presenter. The pool has no renderer: frames live in system memory.
#pragma once

#include <cstdint>

#include "engine/frame_pool.h"
#include "engine/frame_sink.h"
#include "engine/video_frame.h"

namespace kelmira::fuzz {

class DiscardingSink final : public FrameSink {
 public:
  FramePool* GetFramePool() override { return &pool; }
  void Submit(VideoFrame* frame) override {
    ++submitted;
    pixels += uint64_t{frame->width} * frame->height;
    pool.Release(frame);
  }
  // A player paces decoding by the pictures' times; without a presenter a small hostile
  // file (thousands of tiny pictures of the largest size) could keep a harness copying
  // for minutes. Past this many output pixels a harness stops, which is no finding.
  bool BudgetSpent() const { return pixels > (uint64_t{1} << 31); }

  uint64_t submitted = 0;
  uint64_t pixels = 0;

 private:
  FramePool pool{nullptr};
};

}  // namespace kelmira::fuzz
