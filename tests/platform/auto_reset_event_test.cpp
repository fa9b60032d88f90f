// AutoResetEvent: a kept Set, one waiter a Set, and the wait for either of two events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/auto_reset_event.h"
#include "thread_test_support.h"

namespace kelmira {
namespace {

using test::Eventually;
using test::LongWaitMs;
using test::MillisecondsSince;

TEST(AutoResetEventTest, SetIsKeptForOneWait) {
  AutoResetEvent event;
  EXPECT_EQ(event.Wait(0), EventWait::TimedOut);
  event.Set();
  event.Set();  // an event is set or not: a second Set adds nothing
  EXPECT_EQ(event.Wait(0), EventWait::Signalled);
  EXPECT_EQ(event.Wait(0), EventWait::TimedOut);

  event.Set();
  event.Reset();
  EXPECT_EQ(event.Wait(0), EventWait::TimedOut);
}

TEST(AutoResetEventTest, WaitTimesOutAfterItsTime) {
  AutoResetEvent event;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event.Wait(30), EventWait::TimedOut);
  EXPECT_GE(MillisecondsSince(start), 30);
}

TEST(AutoResetEventTest, WaitAnyConsumesOnlyTheFirstSetEvent) {
  AutoResetEvent first;
  AutoResetEvent second;
  EXPECT_EQ(AutoResetEvent::WaitAny(first, second, 0), EventWait::TimedOut);
  EXPECT_EQ(AutoResetEvent::WaitAny(first, second, 10), EventWait::TimedOut);

  second.Set();
  EXPECT_EQ(AutoResetEvent::WaitAny(first, second, 0), EventWait::Signalled);
  EXPECT_EQ(second.Wait(0), EventWait::TimedOut);

  first.Set();
  second.Set();
  EXPECT_EQ(AutoResetEvent::WaitAny(first, second, 0), EventWait::Signalled);
  EXPECT_EQ(first.Wait(0), EventWait::TimedOut);
  EXPECT_EQ(second.Wait(0), EventWait::Signalled);
}

TEST(AutoResetEventTest, BlockedWaitAnyWakesOnEither) {
  for (const bool use_second : {false, true}) {
    AutoResetEvent first;
    AutoResetEvent second;
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = static_cast<int>(AutoResetEvent::WaitAny(first, second, LongWaitMs)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // usually blocked by now; either way must work
    (use_second ? second : first).Set();
    waiter.join();
    EXPECT_EQ(result, static_cast<int>(EventWait::Signalled));
    EXPECT_EQ(first.Wait(0), EventWait::TimedOut);
    EXPECT_EQ(second.Wait(0), EventWait::TimedOut);
  }
}

// Both events set while one waiter waits for either: it consumes one, and the other stays
// set. The waiter has been released by the first Set but is still registered with the
// second event until it runs again; that Set must not be spent on it.
TEST(AutoResetEventTest, SecondSetWhileAWaitAnyIsReleasedIsKept) {
  const int rounds = test::StressRounds(200);
  int kept = 0;
  for (int round = 0; round < rounds; ++round) {
    AutoResetEvent first;
    AutoResetEvent second;
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
      waiting = true;
      EXPECT_EQ(AutoResetEvent::WaitAny(first, second, LongWaitMs), EventWait::Signalled);
    });
    ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (round % 2 == 0) {
      first.Set();
      second.Set();
    } else {
      second.Set();
      first.Set();
    }
    waiter.join();
    const int left = (first.Wait(0) == EventWait::Signalled) + (second.Wait(0) == EventWait::Signalled);
    ASSERT_EQ(left, 1) << "round " << round;
    kept += left;
  }
  EXPECT_EQ(kept, rounds);
}

// One Set releases exactly one of two waiters.
TEST(AutoResetEventTest, SetReleasesOneWaiterOnly) {
  AutoResetEvent event;
  std::atomic<int> released{0};
  auto wait = [&] {
    if (event.Wait(LongWaitMs) == EventWait::Signalled) ++released;
  };
  std::thread a(wait);
  std::thread b(wait);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  event.Set();
  ASSERT_TRUE(Eventually([&] { return released.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(released, 1);
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(released, 2);
  EXPECT_EQ(event.Wait(0), EventWait::TimedOut);
}

}  // namespace
}  // namespace kelmira
