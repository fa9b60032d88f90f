// Helpers of the threaded tests: bounded waits, so that a lost wake-up fails a test
// instead of hanging it, and the round counts of the stress tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace kelmira::test {

// Generous: only a broken wake-up ever reaches it, even on a loaded 2-core machine.
constexpr int32_t LongWaitMs = 20000;

// Polls `condition` until it holds or LongWaitMs pass; returns whether it held.
inline bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LongWaitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

inline int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

#if defined(__SANITIZE_THREAD__)
constexpr bool UnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool UnderThreadSanitizer = true;
#else
constexpr bool UnderThreadSanitizer = false;
#endif
#else
constexpr bool UnderThreadSanitizer = false;
#endif

// Rounds that take about a second on a 2-core machine, also under ThreadSanitizer.
inline int StressRounds(int normal) { return UnderThreadSanitizer ? normal / 5 : normal; }

}  // namespace kelmira::test
