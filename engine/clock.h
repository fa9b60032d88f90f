// The reference clock playback is scheduled against, in ticks of 100 ns.
#pragma once

#include <cstdint>

namespace kelmira {

constexpr int64_t TicksPerMillisecond = 10000;
constexpr int64_t TicksPerSecond = 10000000;

class Clock {
 public:
  virtual ~Clock() = default;
  // The current time in ticks. Any thread; never blocks.
  virtual int64_t Now() = 0;
};

// The system's millisecond timer × 10,000. It holds a 1 ms timer-resolution request for
// its lifetime. The counter is 64 bits wide and never wraps, so a playback never sees its
// stream time jump backwards.
class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  int64_t Now() override;
  // The reading for a millisecond count: the count × 10,000, in 64 bits.
  static int64_t TicksFromMilliseconds(uint64_t milliseconds);
};

// The clock in use and the start time of the current playback. `start_time` is written on
// the window thread before the engine threads start and only read while they run.
class TimeBase {
 public:
  TimeBase() : clock(&system_clock) {}
  virtual ~TimeBase() = default;
  TimeBase(const TimeBase&) = delete;
  TimeBase& operator=(const TimeBase&) = delete;

  Clock* clock;
  SystemClock system_clock;
  int64_t start_time = 0;
};

}  // namespace kelmira
