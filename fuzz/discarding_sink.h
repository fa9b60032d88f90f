// A FrameSink that hands every submitted frame straight back to its pool, so a source
// never waits for a presenter. The pool has no renderer: frames live in system memory.
#pragma once

#include <cstdint>

#include "engine/frame_pool.h"
#include "engine/frame_sink.h"

namespace kelmira::fuzz {

class DiscardingSink final : public FrameSink {
 public:
  FramePool* GetFramePool() override { return &pool; }
  void Submit(VideoFrame* frame) override {
    ++submitted;
    pool.Release(frame);
  }

  uint64_t submitted = 0;

 private:
  FramePool pool{nullptr};
};

}  // namespace kelmira::fuzz
