/*
 * Scales the platform's millisecond timer to ticks, 5 ms giving 50,000, and holds a
 * timer-resolution request from construction to destruction.
 */
#include "engine/clock.h"

#include "platform/timer.h"

namespace kelmira {

SystemClock::SystemClock() { BeginTimerResolution(); }

SystemClock::~SystemClock() { EndTimerResolution(); }

int64_t SystemClock::Now() { return TicksFromMilliseconds(TimerMilliseconds()); }

int64_t SystemClock::TicksFromMilliseconds(uint64_t milliseconds) {
  return static_cast<int64_t>(milliseconds * static_cast<uint64_t>(TicksPerMillisecond));
}

}  // namespace kelmira
