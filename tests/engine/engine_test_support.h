// Helpers of the engine tests: the player's list of sources, a clock the test moves by hand, an observer that records
// every shown frame, and a count of the process's threads.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#endif

#include "engine/clock.h"
#include "engine/presenter.h"
#include "engine/video_source.h"
#include "mpeg1/system_stream_source.h"
#include "theora/theora_source.h"

namespace kelmira {

// The player's kinds of source, in its order.
inline constexpr SourceKind PlayerSources[] = {MpegSystemStreamKind, TheoraKind};

inline std::string Clip(const char* name) { return std::string(KELMIRA_CLIPS) + "/" + name; }

// Stands still until the test moves it.
class ManualClock final : public Clock {
 public:
  int64_t Now() override { return now.load(); }
  void Set(int64_t ticks) { now.store(ticks); }
  void Advance(int64_t ticks) { now.fetch_add(ticks); }

 private:
  std::atomic<int64_t> now{0};
};

struct ShownFrame {
  int64_t timestamp;
  int64_t stream_time;
};

class RecordingObserver final : public PresentationObserver {
 public:
  void FrameShown(int64_t timestamp, int64_t stream_time) override {
    std::lock_guard<std::mutex> guard(mutex);
    shown.push_back({timestamp, stream_time});
  }
  std::vector<ShownFrame> Shown() {
    std::lock_guard<std::mutex> guard(mutex);
    return shown;
  }

 private:
  std::mutex mutex;
  std::vector<ShownFrame> shown;
};

// Threads of this process right now: from /proc, or on Windows from a snapshot of the
// system's threads.
inline size_t ThreadCount() {
  size_t count = 0;
#ifdef _WIN32
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
#else
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
#endif
  return count;
}

// The count with no engine thread running. A sanitizer may start a helper thread of its
// own with the first thread the process makes, so one is made and joined first.
// The joined thread itself may linger in /proc for a moment: the count is taken once it
// holds still.
// GoogleTest on Windows starts a watcher thread, for the rest of the process, for each thread
// that first keeps a trace (SCOPED_TRACE); the main thread's is started before counting.
inline size_t BaselineThreadCount() {
  std::thread([] {}).join();
  { SCOPED_TRACE("thread count baseline"); }
  size_t count = ThreadCount();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const size_t again = ThreadCount();
    if (again == count) break;
    count = again;
  }
  return count;
}

// A joined thread leaves /proc a moment after its join returns, so a count is awaited
// rather than read once. True when the count is `expected` within two seconds.
inline bool ThreadCountSettlesAt(size_t expected) {
  for (int i = 0; i < 2000; ++i) {
    if (ThreadCount() == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ThreadCount() == expected;
}

}  // namespace kelmira
