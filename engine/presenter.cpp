#include "engine/presenter.h"

#include <algorithm>
#include <limits>

#include "output/overlay_renderer.h"
#include "output/yv12_layout.h"
#include "platform/timer.h"

namespace kelmira {

Presenter::Presenter(OverlayRenderer* renderer, TimeBase* time_base)
    : renderer(renderer), pool(renderer), time_base(time_base) {}

Presenter::~Presenter() {
  WorkerThread::Stop();
  FlushIfStopped();
}

FramePool* Presenter::GetFramePool() { return &pool; }

void Presenter::Submit(VideoFrame* frame) {
  if (!frame) return;
  LockGuard guard(queue_lock);
  if (disconnected) {
    // A file being closed no longer reaches the screen; the frame is simply free again.
    pool.Release(frame);
    return;
  }
  queue.push_back(frame);
  // The display thread learns of the queued frame even when the resize throws, so that
  // the queue still drains.
  struct WakeDisplay {
    Signal& signal;
    ~WakeDisplay() { signal.Set(); }
  } wake{queue_signal};
  if (int32_t(frame->width) != current_width || int32_t(frame->height) != current_height) {
    if (renderer) renderer->ResizeOverlay(frame->width, frame->height);
    current_width = int32_t(frame->width);
    current_height = int32_t(frame->height);
  }
}

int Presenter::Start() {
  {
    LockGuard guard(queue_lock);
    if (renderer) {
      current_width = int32_t(renderer->Width());
      current_height = int32_t(renderer->Height());
    }
  }
  return WorkerThread::Start();
}

bool Presenter::Stop() {
  WorkerThread::Stop();
  return FlushIfStopped();
}

void Presenter::RequestStop() { WorkerThread::RequestStop(); }

void Presenter::Disconnect() {
  {
    // Waits for a Submit that is resizing the overlay; none resizes it afterwards.
    LockGuard guard(queue_lock);
    disconnected = true;
  }
  Stop();
}

bool Presenter::FlushIfStopped() {
  if (KeepRunning()) return false;
  {
    // The display thread has ended; the lock only keeps a late Submit from racing the
    // flush.
    LockGuard guard(queue_lock);
    while (!queue.empty()) {
      VideoFrame* const frame = queue.front();
      queue.pop_front();
      pool.Release(frame);
    }
  }
  drained_signal.Set();
  return true;
}

void Presenter::SetObserver(PresentationObserver* new_observer) { observer = new_observer; }

size_t Presenter::QueuedFrames() {
  LockGuard guard(queue_lock);
  return queue.size();
}

bool Presenter::WaitUntilDrained(int32_t timeout_ms) {
  const uint64_t deadline = TimerMilliseconds() + uint64_t(std::max(timeout_ms, 0));
  for (;;) {
    if (QueuedFrames() == 0) return true;
    int32_t wait = -1;
    if (timeout_ms >= 0) {
      const uint64_t now = TimerMilliseconds();
      if (now >= deadline) return false;
      wait = int32_t(deadline - now);
    }
    drained_signal.Wait(wait);
  }
}

void Presenter::Run() {
  started_signal.Set();
  DisplayLoop();
}

void Presenter::DisplayLoop() {
  if (!KeepRunning()) return;
  do {
    enum { WaitForFrame, WaitForDueTime, ShowNext } outcome = WaitForFrame;
    int32_t due_in_ms = 0;
    {
      LockGuard guard(queue_lock);
      if (!queue.empty()) {
        VideoFrame* const frame = queue.front();
        const int64_t stream_time = time_base->clock->Now() - time_base->start_time;
        if (stream_time < frame->timestamp) {
          outcome = WaitForDueTime;
          // Whole milliseconds, truncated, so the thread never wakes after the due time.
          // A wait beyond the 32-bit range is cut to its largest value and then taken
          // again, rather than turning into a negative (endless) time-out.
          const int64_t wait = (frame->timestamp - stream_time) / TicksPerMillisecond;
          due_in_ms = int32_t(std::min<int64_t>(wait, std::numeric_limits<int32_t>::max()));
        } else {
          outcome = ShowNext;
          try {
            Render(frame);
          } catch (...) {
            // A frame the renderer could not take (its text, or no memory) is passed
            // over like a failed render; the queue still drains.
          }
          // Told before the frame leaves the queue, so that a drained queue means every
          // shown frame has been reported.
          if (observer) {
            observer->FrameShown(frame->timestamp, time_base->clock->Now() - time_base->start_time);
          }
          queue.pop_front();
          pool.Release(frame);
          if (queue.empty()) drained_signal.Set();
        }
      }
    }
    if (outcome == WaitForFrame) {
      WaitForStopOr(queue_signal, -1);
    } else if (outcome == WaitForDueTime) {
      WaitForStop(due_in_ms);
    }
  } while (KeepRunning());
}

bool Presenter::Render(VideoFrame* frame) {
  if (!renderer) return false;
  if (frame->kind == FrameKind::RendererSurface) {
    return renderer->PresentFrameSurface(frame->width, frame->height, frame->surface);
  }
  return CopyToOverlay(*frame);
}

bool Presenter::CopyToOverlay(const VideoFrame& frame) {
  const Surface overlay = renderer->OverlaySurface();
  uint32_t overlay_width = 0;
  uint32_t overlay_height = 0;
  int32_t pitch = 0;
  uint8_t* address = nullptr;
  if (!renderer->LockSurface(overlay, overlay_width, overlay_height, pitch, address)) {
    return false;
  }
  // Anchored at the top-left corner: a larger frame is cut to the overlay, a smaller one
  // leaves the rest of the overlay as it was.
  const Yv12Planes from{frame.planes[0], frame.planes[1], frame.planes[2], frame.width,
                        frame.width / 2};
  CopyYv12Area(from, Yv12Layout::FromLock(overlay_width, overlay_height, pitch).PlanesAt(address),
               std::min(overlay_width, frame.width), std::min(overlay_height, frame.height));
  renderer->UnlockSurface(overlay);
  return true;
}

}  // namespace kelmira
