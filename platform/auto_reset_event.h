// Unnamed auto-reset event: Set releases exactly one waiter, or, when none waits, stays set
// until one wait consumes it. A Set that falls between a waiter's check and its wait is
// therefore kept for that wait. Each platform keeps its own event (auto_reset_event_posix.cpp,
// auto_reset_event_win32.cpp) in the storage below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmira {

enum class EventWait { Signalled, TimedOut };

class AutoResetEvent {
 public:
  AutoResetEvent();
  ~AutoResetEvent();
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  // Any thread; takes only the events' short internal lock. Releases the oldest waiter, or
  // leaves the event set when nobody waits.
  void Set();
  // Any thread. Clears a set state; a waiter that Set has already released stays released.
  void Reset();
  // Any thread. Blocks until the event is set (consuming it) or `timeout_ms` elapses; a
  // negative time-out waits forever.
  EventWait Wait(int32_t timeout_ms);
  // Any thread. Waits for whichever of the two events is set first and consumes only that
  // one (the first, when both are set). Negative time-out: forever.
  static EventWait WaitAny(AutoResetEvent& first, AutoResetEvent& second, int32_t timeout_ms);

 private:
  struct Native;  // the platform's event, built in `native_`
  Native& State();
  static EventWait WaitOn(AutoResetEvent* const* events, int count, int32_t timeout_ms);

  static constexpr std::size_t NativeSize = 96;
  alignas(8) unsigned char native_[NativeSize];
};

}  // namespace kelmira
