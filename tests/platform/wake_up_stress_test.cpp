// Thousands of hand-overs between two threads: a Set given before the other thread has
// reached its wait is kept for that wait, and each Set wakes exactly one waiter.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/signal.h"
#include "platform/auto_reset_event.h"
#include "thread_test_support.h"

namespace kelmira {
namespace {

using test::LongWaitMs;

// Ping-pong: every Set is answered once. The answering thread sometimes yields before it
// waits again, so Sets land both before and during its wait.
TEST(WakeUpStressTest, SetBeforeTheWaitIsKept) {
  const int rounds = test::StressRounds(20000);
  Signal ping;
  Signal pong;
  std::atomic<int> lost{0};
  std::thread answerer([&] {
    for (int round = 0; round < rounds; ++round) {
      if (round % 3 == 0) std::this_thread::yield();
      if (ping.Wait(LongWaitMs) != WaitResult::Signalled) {
        ++lost;
        return;
      }
      pong.Set();
    }
  });
  int answered = 0;
  for (int round = 0; round < rounds; ++round) {
    ping.Set();
    if (pong.Wait(LongWaitMs) != WaitResult::Signalled) break;
    ++answered;
  }
  answerer.join();
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(answered, rounds);
  // No Set woke more than one wait.
  EXPECT_EQ(ping.Wait(0), WaitResult::TimedOut);
  EXPECT_EQ(pong.Wait(0), WaitResult::TimedOut);
}

// Two waiters on one event: each round's single Set is taken by exactly one of them.
TEST(WakeUpStressTest, EachSetWakesExactlyOneOfTwoWaiters) {
  const int rounds = test::StressRounds(5000);
  AutoResetEvent work;
  AutoResetEvent done;
  std::atomic<bool> finished{false};
  std::atomic<int> woken{0};
  auto waiter = [&] {
    for (;;) {
      if (work.Wait(LongWaitMs) != EventWait::Signalled) return;
      if (finished) return;
      ++woken;
      done.Set();
    }
  };
  std::thread a(waiter);
  std::thread b(waiter);
  int completed = 0;
  for (int round = 0; round < rounds; ++round) {
    work.Set();
    if (done.Wait(LongWaitMs) != EventWait::Signalled) break;
    ++completed;
  }
  finished = true;
  work.Set();
  work.Set();
  a.join();
  b.join();
  EXPECT_EQ(completed, rounds);
  EXPECT_EQ(woken, rounds);
  EXPECT_EQ(done.Wait(0), EventWait::TimedOut);
}

// Both of two events set each round while the other thread waits for either: every Set is
// consumed by exactly one of its two waits, none is lost.
TEST(WakeUpStressTest, WaitAnyLosesNoSet) {
  const int rounds = test::StressRounds(5000);
  AutoResetEvent first;
  AutoResetEvent second;
  AutoResetEvent done;
  std::atomic<int> failures{0};
  std::thread waiter([&] {
    for (int round = 0; round < rounds; ++round) {
      for (int wait = 0; wait < 2; ++wait) {
        if (AutoResetEvent::WaitAny(first, second, LongWaitMs) != EventWait::Signalled) {
          ++failures;
          return;
        }
      }
      done.Set();
    }
  });
  int completed = 0;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      first.Set();
      second.Set();
    } else {
      second.Set();
      first.Set();
    }
    if (done.Wait(LongWaitMs) != EventWait::Signalled) break;
    ++completed;
  }
  waiter.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(completed, rounds);
  EXPECT_EQ(first.Wait(0), EventWait::TimedOut);
  EXPECT_EQ(second.Wait(0), EventWait::TimedOut);
}

}  // namespace
}  // namespace kelmira
