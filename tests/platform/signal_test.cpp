// Signal: the durable flag next to the auto-reset event, Pulse, and the wait for either.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/signal.h"
#include "thread_test_support.h"

namespace kelmira {
namespace {

using test::LongWaitMs;

// Set raises two things: a flag that stays up until Reset, and an event that one successful Wait
// uses up. That is why IsSet still holds after the second and third waits time out.
TEST(SignalTest, FlagOutlastsTheConsumedEvent) {
  Signal signal;
  EXPECT_FALSE(signal.IsSet());
  signal.Set();
  EXPECT_TRUE(signal.IsSet());
  EXPECT_EQ(signal.Wait(0), WaitResult::Signalled);
  EXPECT_TRUE(signal.IsSet());
  EXPECT_EQ(signal.Wait(0), WaitResult::TimedOut);
  EXPECT_EQ(signal.Wait(10), WaitResult::TimedOut);

  // The event is pending again here, so the Wait(0) below times out only if Reset drops the event
  // along with the flag.
  signal.Set();
  signal.Reset();
  EXPECT_FALSE(signal.IsSet());
  EXPECT_EQ(signal.Wait(0), WaitResult::TimedOut);
}

TEST(SignalTest, PulseWithoutAWaiterLeavesNothingSet) {
  Signal signal;
  signal.Pulse();
  EXPECT_FALSE(signal.IsSet());
  EXPECT_EQ(signal.Wait(0), WaitResult::TimedOut);
}

// A pulse reaches a thread only once it waits, so keep pulsing until the waiter is out.
TEST(SignalTest, PulseReleasesAWaitingThread) {
  Signal signal;
  std::atomic<bool> done{false};
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    result = static_cast<int>(signal.Wait(LongWaitMs));
    done = true;
  });
  // 20000 rounds of at least 1 ms span the waiter's own 20000 ms limit, so the join below returns
  // even if no pulse arrives.
  for (int i = 0; i < 20000 && !done; ++i) {
    signal.Pulse();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  waiter.join();
  EXPECT_EQ(result, static_cast<int>(WaitResult::Signalled));
  EXPECT_FALSE(signal.IsSet());
  EXPECT_EQ(signal.Wait(0), WaitResult::TimedOut);
}

TEST(SignalTest, WaitAnyWakesOnEitherAndConsumesOne) {
  Signal first;
  Signal second;
  EXPECT_EQ(Signal::WaitAny(first, second, 10), WaitResult::TimedOut);
  first.Set();
  second.Set();
  // Two Sets on different signals satisfy two waits, one event each; the third finds none, though
  // both flags are still up.
  EXPECT_EQ(Signal::WaitAny(first, second, 0), WaitResult::Signalled);
  EXPECT_EQ(Signal::WaitAny(first, second, 0), WaitResult::Signalled);
  EXPECT_EQ(Signal::WaitAny(first, second, 0), WaitResult::TimedOut);
  EXPECT_TRUE(first.IsSet());
  EXPECT_TRUE(second.IsSet());

  std::atomic<int> result{-1};
  std::thread waiter([&] { result = static_cast<int>(Signal::WaitAny(first, second, -1)); });
  // The pause makes it likely that the waiter already blocks; if not, the Set stays pending for
  // its wait, with the same result.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  second.Set();
  waiter.join();
  EXPECT_EQ(result, static_cast<int>(WaitResult::Signalled));
}

}  // namespace
}  // namespace kelmira
