/*
 * Reads CLOCK_MONOTONIC in both units, so their values can be compared, and sleeps with nanosleep.
 * Resolution requests change nothing in the system here; they are only counted.
 */
#include "platform/timer.h"

#include <atomic>
#include <cerrno>
#include <time.h>

namespace kelmira {

namespace {
std::atomic<int32_t> resolution_requests{0};
}

uint64_t TimerMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Rounds down: 2 s and 1999999 ns give 2001 ms.
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

int64_t TimerNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SleepMilliseconds(uint32_t milliseconds) {
  // 1500 ms becomes 1 s and 500000000 ns; nanosleep rejects a nanosecond part of a full second.
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal cuts the sleep short; the rest is slept.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void BeginTimerResolution() { resolution_requests.fetch_add(1); }
void EndTimerResolution() { resolution_requests.fetch_sub(1); }
int32_t OutstandingTimerResolutionRequests() { return resolution_requests.load(); }

}  // namespace kelmira
