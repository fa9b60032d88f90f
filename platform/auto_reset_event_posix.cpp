#include "platform/auto_reset_event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

namespace kelmira {

namespace {
// One lock for all events: contention is negligible (a handful of events, woken at most a
// few hundred times a second) and it keeps WaitAny free of lock-ordering questions.
std::mutex& EventsMutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

namespace {
struct Waiter {
  std::condition_variable wake;
  AutoResetEvent* fired = nullptr;  // the event that released this waiter
};
}  // namespace

// Both guarded by one lock shared by every event (EventsMutex), which makes a wait for any
// of several events a single atomic registration.
struct AutoResetEvent::Native {
  bool signalled = false;
  std::deque<Waiter*> waiters;
};
AutoResetEvent::AutoResetEvent() {
  static_assert(sizeof(Native) <= NativeSize && alignof(Native) <= 8, "AutoResetEvent's storage is too small");
  new (native_) Native();
}
AutoResetEvent::~AutoResetEvent() { State().~Native(); }
AutoResetEvent::Native& AutoResetEvent::State() { return *std::launder(reinterpret_cast<Native*>(native_)); }

void AutoResetEvent::Set() {
  std::lock_guard<std::mutex> guard(EventsMutex());
  // A waiter for several events that another event has already released stays listed here
  // until it runs again and unregisters; it must not take this Set too, or the Set is lost.
  auto& waiters = State().waiters;
  while (!waiters.empty()) {
    Waiter* const waiter = waiters.front();
    waiters.pop_front();
    if (waiter->fired != nullptr) continue;
    waiter->fired = this;
    waiter->wake.notify_one();
    return;
  }
  State().signalled = true;
}

void AutoResetEvent::Reset() {
  std::lock_guard<std::mutex> guard(EventsMutex());
  State().signalled = false;
}

EventWait AutoResetEvent::Wait(int32_t timeout_ms) {
  AutoResetEvent* events[] = {this};
  return WaitOn(events, 1, timeout_ms);
}

EventWait AutoResetEvent::WaitAny(AutoResetEvent& first, AutoResetEvent& second,
                                  int32_t timeout_ms) {
  AutoResetEvent* events[] = {&first, &second};
  return WaitOn(events, 2, timeout_ms);
}

EventWait AutoResetEvent::WaitOn(AutoResetEvent* const* events, int count, int32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(EventsMutex());
  for (int i = 0; i < count; ++i) {
    if (events[i]->State().signalled) {
      events[i]->State().signalled = false;
      return EventWait::Signalled;
    }
  }
  if (timeout_ms == 0) return EventWait::TimedOut;

  Waiter waiter;
  for (int i = 0; i < count; ++i) events[i]->State().waiters.push_back(&waiter);
  const auto fired = [&] { return waiter.fired != nullptr; };
  if (timeout_ms < 0) {
    waiter.wake.wait(lock, fired);
  } else {
    waiter.wake.wait_for(lock, std::chrono::milliseconds(timeout_ms), fired);
  }
  // Unregister from the events that did not release us (the releasing one already did).
  for (int i = 0; i < count; ++i) {
    auto& list = events[i]->State().waiters;
    list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
  }
  return waiter.fired ? EventWait::Signalled : EventWait::TimedOut;
}

}  // namespace kelmira
