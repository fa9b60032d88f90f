// The multimedia timer. timeGetTime counts 32-bit milliseconds and wraps after about 49.7
// days; the readings are extended to 64 bits so that the clock never jumps back.
#include <windows.h>
#include <mmsystem.h>

#include <atomic>

#include "platform/timer.h"

namespace kelmira {

namespace {
std::atomic<int32_t> resolution_requests{0};
std::atomic<uint64_t> last_reading{0};  // the latest extended reading handed out
}  // namespace

uint64_t TimerMilliseconds() {
  uint64_t last = last_reading.load();
  for (;;) {
    const uint32_t now = timeGetTime();
    uint64_t extended = (last & ~uint64_t{0xFFFFFFFFu}) | now;
    if (now < static_cast<uint32_t>(last)) extended += uint64_t{1} << 32;  // wrapped
    if (last_reading.compare_exchange_weak(last, extended)) return extended;
  }
}

int64_t TimerNanoseconds() { return static_cast<int64_t>(TimerMilliseconds()) * 1000000; }

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

void BeginTimerResolution() {
  timeBeginPeriod(1);
  resolution_requests.fetch_add(1);
}

void EndTimerResolution() {
  timeEndPeriod(1);
  resolution_requests.fetch_sub(1);
}

int32_t OutstandingTimerResolutionRequests() { return resolution_requests.load(); }

}  // namespace kelmira
