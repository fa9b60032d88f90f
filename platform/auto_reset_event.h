// Unnamed auto-reset event: Set releases exactly one waiter, or, when none waits, stays set
// until one wait consumes it. A Set that falls between a waiter's check and its wait is
// therefore kept for that wait.
#pragma once

#include <cstdint>
#include <deque>

namespace kelmira {

enum class EventWait { Signalled, TimedOut };

class AutoResetEvent {
 public:
  AutoResetEvent() = default;
  ~AutoResetEvent() = default;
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
  struct Waiter;
  static EventWait WaitOn(AutoResetEvent* const* events, int count, int32_t timeout_ms);

  // Both guarded by one lock shared by every event (auto_reset_event.cpp), which makes
  // a wait for any of several events a single atomic registration.
  bool signalled_ = false;
  std::deque<Waiter*> waiters_;
};

}  // namespace kelmira
