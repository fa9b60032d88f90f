// The millisecond timer that the reference clock reads.
#pragma once

#include <cstdint>

namespace kelmira {

// Milliseconds of a monotonic clock since an arbitrary start. Any thread; never blocks.
// The counter is 64 bits wide and does not wrap at 2^32 ms.
uint64_t TimerMilliseconds();
// The same clock in nanoseconds, as finely as the platform reads it (Linux: nanoseconds;
// Windows: the multimedia timer's whole milliseconds), for measuring when something happened
// against the reference clock. Any thread; never blocks.
int64_t TimerNanoseconds();
// Pauses the calling thread for about `milliseconds`. Any thread; blocks for that long.
void SleepMilliseconds(uint32_t milliseconds);

// Ask for and give back a 1 ms timer resolution (Windows: timeBeginPeriod and timeEndPeriod;
// Linux timers already have it). Both also count outstanding requests, which lets tests
// check that they pair up. Any thread; never block.
void BeginTimerResolution();
void EndTimerResolution();
// Requests made and not yet given back, process-wide.
int32_t OutstandingTimerResolutionRequests();

}  // namespace kelmira
