// An auto-reset event paired with a durable flag that keeps the signalled state after a
// waiter has consumed the event.
#pragma once

#include <cstdint>

#include "platform/auto_reset_event.h"
#include "platform/lock.h"

namespace kelmira {

// Result of every wait. An abandoned object also counts as Signalled.
enum class WaitResult : int32_t { Signalled = 0, TimedOut = 1, Failed = 2 };

class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Any thread. Sets the flag and the event: one waiter is released, or the next wait
  // returns at once.
  void Set();
  // Any thread. Clears the event and the flag.
  void Reset();
  // Any thread. The flag; consuming the event by a wait does not clear it.
  bool IsSet();
  // Any thread. Blocks until the event is set (consuming it) or `timeout_ms` elapses
  // (negative: no time-out). The flag is unchanged.
  WaitResult Wait(int32_t timeout_ms);
  // Set followed at once by Reset. Releases a thread that already waits; nothing stays
  // set, so a waiter that has not reached its wait yet misses it.
  void Pulse();

  // Blocks until either signal's event is set (consuming only that one) or the time-out
  // elapses (negative: none). Any thread.
  static WaitResult WaitAny(Signal& first, Signal& second, int32_t timeout_ms);

 private:
  AutoResetEvent event;
  bool flag = false;  // guarded by `lock`
  RecursiveLock lock;  // guards `flag` and orders event changes with it
};

}  // namespace kelmira
