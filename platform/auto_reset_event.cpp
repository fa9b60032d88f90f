#include "platform/auto_reset_event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelmira {

namespace {
// One lock for all events: contention is negligible (a handful of events, woken at most a
// few hundred times a second) and it keeps WaitAny free of lock-ordering questions.
std::mutex& EventsMutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

struct AutoResetEvent::Waiter {
  std::condition_variable wake;
  AutoResetEvent* fired = nullptr;  // the event that released this waiter
};

void AutoResetEvent::Set() {
  std::lock_guard<std::mutex> guard(EventsMutex());
  // A waiter for several events that another event has already released stays listed here
  // until it runs again and unregisters; it must not take this Set too, or the Set is lost.
  while (!waiters_.empty()) {
    Waiter* const waiter = waiters_.front();
    waiters_.pop_front();
    if (waiter->fired != nullptr) continue;
    waiter->fired = this;
    waiter->wake.notify_one();
    return;
  }
  signalled_ = true;
}

void AutoResetEvent::Reset() {
  std::lock_guard<std::mutex> guard(EventsMutex());
  signalled_ = false;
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
    if (events[i]->signalled_) {
      events[i]->signalled_ = false;
      return EventWait::Signalled;
    }
  }
  if (timeout_ms == 0) return EventWait::TimedOut;

  Waiter waiter;
  for (int i = 0; i < count; ++i) events[i]->waiters_.push_back(&waiter);
  const auto fired = [&] { return waiter.fired != nullptr; };
  if (timeout_ms < 0) {
    waiter.wake.wait(lock, fired);
  } else {
    waiter.wake.wait_for(lock, std::chrono::milliseconds(timeout_ms), fired);
  }
  // Unregister from the events that did not release us (the releasing one already did).
  for (int i = 0; i < count; ++i) {
    auto& list = events[i]->waiters_;
    list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
  }
  return waiter.fired ? EventWait::Signalled : EventWait::TimedOut;
}

}  // namespace kelmira
