/*
 * Set and Reset change flag and event together under the lock; waits go to the event without
 * taking it, so a blocked waiter never keeps Set out.
 */
#include "engine/signal.h"

namespace kelmira {

namespace {
WaitResult FromEventWait(EventWait result) {
  // Whatever is not Signalled counts as a time-out, so these waits never return Failed.
  return result == EventWait::Signalled ? WaitResult::Signalled : WaitResult::TimedOut;
}
}  // namespace

void Signal::Set() {
  LockGuard guard(lock);
  flag = true;
  event.Set();
}

void Signal::Reset() {
  LockGuard guard(lock);
  event.Reset();
  flag = false;
}

bool Signal::IsSet() {
  LockGuard guard(lock);
  return flag;
}

WaitResult Signal::Wait(int32_t timeout_ms) { return FromEventWait(event.Wait(timeout_ms)); }

void Signal::Pulse() {
  Set();
  Reset();
}

WaitResult Signal::WaitAny(Signal& first, Signal& second, int32_t timeout_ms) {
  return FromEventWait(AutoResetEvent::WaitAny(first.event, second.event, timeout_ms));
}

}  // namespace kelmira
