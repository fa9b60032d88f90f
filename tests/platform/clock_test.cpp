// The millisecond timer, the system clock built on it, and the timer-resolution requests.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/clock.h"
#include "platform/timer.h"

namespace kelmira {
namespace {

TEST(ClockTest, ReadingsNeverDecreaseAndAreWholeMilliseconds) {
  SystemClock clock;
  int64_t previous = clock.Now();
  EXPECT_GT(previous, 0);
  const uint64_t started = TimerMilliseconds();
  // Read until the millisecond counter has stepped a few times; a descheduled test only
  // takes longer, never fails, up to a generous bound.
  const int64_t target = SystemClock::TicksFromMilliseconds(started + 3);
  while (previous < target) {
    const int64_t now = clock.Now();
    ASSERT_GE(now, previous);
    ASSERT_EQ(now % TicksPerMillisecond, 0) << now;
    previous = now;
    ASSERT_LT(TimerMilliseconds(), started + 10000) << "the clock did not advance";
  }
}

TEST(ClockTest, TicksAreComputedInSixtyFourBits) {
  struct Case {
    uint64_t milliseconds;
    int64_t ticks;
  };
  for (const Case c : {Case{0, 0}, Case{1, 10000}, Case{4294967295u, 42949672950000},
                       // The counter does not wrap at 2^32 ms: the next millisecond is later.
                       Case{4294967296u, 42949672960000}, Case{100000000000u, 1000000000000000}}) {
    EXPECT_EQ(SystemClock::TicksFromMilliseconds(c.milliseconds), c.ticks) << c.milliseconds;
  }
}

TEST(ClockTest, TimeBaseHoldsOneResolutionRequestForItsLifetime) {
  const int32_t before = OutstandingTimerResolutionRequests();
  {
    TimeBase time_base;
    EXPECT_EQ(OutstandingTimerResolutionRequests(), before + 1);
    EXPECT_EQ(time_base.clock, &time_base.system_clock);
    EXPECT_EQ(time_base.start_time, 0);
    {
      TimeBase second;
      EXPECT_EQ(OutstandingTimerResolutionRequests(), before + 2);
    }
    EXPECT_EQ(OutstandingTimerResolutionRequests(), before + 1);
  }
  EXPECT_EQ(OutstandingTimerResolutionRequests(), before);
}

// A reading is the millisecond timer's count × 10,000: it lies between the ticks of the
// counts read just before and just after it.
TEST(ClockTest, ReadingIsTheMillisecondTimerInTicks) {
  TimeBase time_base;
  for (int i = 0; i < 50; ++i) {
    const uint64_t before = TimerMilliseconds();
    const int64_t now = time_base.clock->Now();
    const uint64_t after = TimerMilliseconds();
    ASSERT_GE(now, SystemClock::TicksFromMilliseconds(before));
    ASSERT_LE(now, SystemClock::TicksFromMilliseconds(after));
  }
}

// The fine reading is the same clock: it lies between the millisecond counts read just
// before and just after it.
TEST(ClockTest, NanosecondsReadTheMillisecondTimer) {
  for (int i = 0; i < 50; ++i) {
    const uint64_t before = TimerMilliseconds();
    const int64_t now = TimerNanoseconds();
    const uint64_t after = TimerMilliseconds();
    ASSERT_GE(now, static_cast<int64_t>(before) * 1000000);
    ASSERT_LT(now, (static_cast<int64_t>(after) + 1) * 1000000);
  }
}

}  // namespace
}  // namespace kelmira
