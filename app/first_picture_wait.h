// Lets the window thread wait, briefly, for a newly started file's first picture, so that
// the window's next frame carries the new size and that picture together.
//
// GTK draws in frame-clock cycles at most one a refresh interval apart. When the window
// thread went back to its loop right after starting a file, a cycle already due (GTK's own,
// such as the drop target's unhighlight) could run before the decode thread had shown its
// first picture; that cycle resized the window black and the picture waited for the next
// one, up to a refresh interval later.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/presenter.h"
#include "engine/signal.h"

namespace kelmira {

class FirstPictureWait final : public PresentationObserver {
 public:
  // Window thread, before the file's threads start: the next frame shown counts.
  void Arm();
  // Window thread. Waits at most `timeout_ms` for a frame shown since Arm; returns whether
  // one was. Returns at once when one already was, or when not armed.
  bool WaitUpTo(int32_t timeout_ms);
  // Display thread, under the presenter's queue lock (takes only the signal's locks).
  void FrameShown(int64_t timestamp, int64_t stream_time) override;

 private:
  std::atomic<bool> armed{false};
  Signal shown;
};

}  // namespace kelmira
