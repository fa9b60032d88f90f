#include "platform/timer.h"

#include <atomic>
#include <time.h>

namespace kelmira {

namespace {
std::atomic<int32_t> resolution_requests{0};
}

uint64_t TimerMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

int64_t TimerNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void BeginTimerResolution() { resolution_requests.fetch_add(1); }
void EndTimerResolution() { resolution_requests.fetch_sub(1); }
int32_t OutstandingTimerResolutionRequests() { return resolution_requests.load(); }

}  // namespace kelmira
