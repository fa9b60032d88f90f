#include "engine/frame_pool.h"

#include <new>

namespace kelmira {

FramePool::FramePool(OverlayRenderer* renderer) : renderer(renderer) {}

FramePool::~FramePool() {
  LockGuard guard(lock);
  frames.clear();
}

void FramePool::Configure(const FrameFormat& request, FrameFormat& result) {
  LockGuard guard(lock);
  if (frames.empty()) {
    if (request.count == 0 || request.width == 0 || request.height == 0) return;
    count = request.count;
    width = request.width & ~15u;
    height = request.height & ~15u;
  }
  result = FrameFormat{count, width, height};
}

bool FramePool::Allocate() {
  LockGuard guard(lock);
  if (!frames.empty()) return true;
  std::vector<std::unique_ptr<VideoFrame>> made;
  try {
    for (uint32_t i = 0; i < count; ++i) {
      Surface surface = nullptr;
      if (!renderer || !renderer->CreateFrameSurface(width, height, surface)) surface = nullptr;
      made.push_back(std::make_unique<VideoFrame>(width, height, renderer, surface));
    }
  } catch (const std::bad_alloc&) {
    // Frames made so far are destroyed with `made`; an empty pool makes every Acquire
    // give false, so the source drops its pictures instead of writing anywhere.
    return false;
  }
  frames = std::move(made);
  return true;
}

bool FramePool::Acquire(VideoFrame*& frame) {
  for (;;) {
    {
      LockGuard guard(lock);
      if (frames.empty() || cancelled) return false;
      for (auto& candidate : frames) {
        if (candidate->use_count <= 0) {
          candidate->use_count += 1;
          frame = candidate.get();
          return true;
        }
      }
    }
    // frame_freed is set, not pulsed: a Release between the scan above and this wait
    // leaves it set, so the wait returns at once and the next scan sees the free frame.
    frame_freed.Wait(-1);
  }
}

void FramePool::Release(VideoFrame* frame) {
  if (!frame) return;
  bool found = false;
  {
    LockGuard guard(lock);
    for (auto& candidate : frames) {
      if (candidate.get() == frame) {
        if (candidate->use_count > 0) candidate->use_count -= 1;
        found = true;
        break;
      }
    }
  }
  if (found) frame_freed.Set();
}

void FramePool::CancelWaits() {
  {
    LockGuard guard(lock);
    cancelled = true;
  }
  frame_freed.Set();
}

bool FramePool::Reset() {
  LockGuard guard(lock);
  for (const auto& frame : frames) {
    if (frame->use_count > 0) return false;
  }
  frames.clear();
  count = DefaultCount;
  width = DefaultWidth;
  height = DefaultHeight;
  cancelled = false;
  return true;
}

size_t FramePool::FrameCount() {
  LockGuard guard(lock);
  return frames.size();
}

VideoFrame* FramePool::Frame(size_t index) {
  LockGuard guard(lock);
  return index < frames.size() ? frames[index].get() : nullptr;
}

}  // namespace kelmira
