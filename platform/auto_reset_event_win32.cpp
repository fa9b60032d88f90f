// Unnamed kernel auto-reset events. The kernel keeps a Set that no waiter has taken yet, so
// a Set between a waiter's check and its wait is never lost; WaitForMultipleObjects takes
// exactly one of two events (the first, when both are set).
#include <windows.h>

#include <new>

#include "platform/auto_reset_event.h"

namespace kelmira {

struct AutoResetEvent::Native {
  HANDLE event;
};

AutoResetEvent::AutoResetEvent() {
  static_assert(sizeof(Native) <= NativeSize && alignof(Native) <= 8, "AutoResetEvent's storage is too small");
  // Auto-reset, initially clear, unnamed, default security.
  new (native_) Native{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
}

AutoResetEvent::~AutoResetEvent() {
  if (State().event != nullptr) CloseHandle(State().event);
  State().~Native();
}

AutoResetEvent::Native& AutoResetEvent::State() { return *std::launder(reinterpret_cast<Native*>(native_)); }

void AutoResetEvent::Set() { SetEvent(State().event); }

void AutoResetEvent::Reset() { ResetEvent(State().event); }

EventWait AutoResetEvent::Wait(int32_t timeout_ms) {
  AutoResetEvent* events[] = {this};
  return WaitOn(events, 1, timeout_ms);
}

EventWait AutoResetEvent::WaitAny(AutoResetEvent& first, AutoResetEvent& second, int32_t timeout_ms) {
  AutoResetEvent* events[] = {&first, &second};
  return WaitOn(events, 2, timeout_ms);
}

EventWait AutoResetEvent::WaitOn(AutoResetEvent* const* events, int count, int32_t timeout_ms) {
  HANDLE handles[2] = {};
  for (int i = 0; i < count; ++i) handles[i] = events[i]->State().event;
  const DWORD timeout = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
  const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, timeout);
  // An abandoned wait counts as signalled, as the events' users expect; only a time-out
  // (or a failed wait, which cannot be told apart here) is not.
  if (result < WAIT_OBJECT_0 + static_cast<DWORD>(count)) return EventWait::Signalled;
  if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + static_cast<DWORD>(count)) return EventWait::Signalled;
  return EventWait::TimedOut;
}

}  // namespace kelmira
