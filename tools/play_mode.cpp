#include "tools/play_mode.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "engine/playback_controller.h"
#include "engine/presenter.h"
#include "engine/source_failure.h"
#include "output/memory_display_driver.h"
#include "output/overlay_renderer.h"
#include "platform/timer.h"
#include "tools/player_sources.h"

namespace kelmira {

namespace {

int64_t Nanoseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Runs on the display thread: notes when each picture reached the overlay, on the timer
// that the reference clock reads (so lateness compares like with like on every platform),
// and the thread's CPU time so far.
class TimingObserver final : public PresentationObserver {
 public:
  void FrameShown(int64_t timestamp, int64_t) override {
    const int64_t shown_at = TimerNanoseconds();
    std::lock_guard<std::mutex> guard(mutex);
    if (shown.empty()) display_thread = pthread_self();
    try {
      shown.push_back({timestamp, shown_at});
    } catch (const std::bad_alloc&) {
      out_of_memory = true;  // the figures would be incomplete: told as a failure
    }
    display_cpu_ns = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
  }

  struct Shown {
    int64_t timestamp;  // ticks
    int64_t shown_at;   // ns of the reference clock's timer
  };
  std::mutex mutex;  // guards every field below
  std::vector<Shown> shown;
  pthread_t display_thread{};
  int64_t display_cpu_ns = 0;
  bool out_of_memory = false;
};

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
  return values[index];
}

// CPU time of another thread of this process, in ns; -1 when it cannot be read.
int64_t ThreadCpu([[maybe_unused]] pthread_t thread) {  // unused where the clock is missing
  clockid_t clock;
  if (pthread_getcpuclockid(thread, &clock) != 0) return -1;
  return Nanoseconds(clock);
}

}  // namespace

int RunPlay(const std::string& path, bool quiet) {
  MemoryDisplayDriver driver;
  OverlayRenderer renderer(&driver);
  try {
    if (!renderer.Initialize(nullptr, 640, 480)) {
      std::fprintf(stderr, "kelmira-decode: the display has no overlay\n");
      return 1;
    }
  } catch (const char* text) {
    std::fprintf(stderr, "kelmira-decode: %s\n", text);
    return 1;
  }
  renderer.MoveOverlay(0, 0);
  renderer.ShowOverlay(true);

  const auto report = [&](const SourceFailure& failure) {
    std::fprintf(stderr, "kelmira-decode: %s: %s\n", path.c_str(),
                 DescribeFailure(failure, PlayerSourcesText).text);
    return failure.MachineFault() ? 1 : 2;
  };
  TimingObserver observer;
  PlaybackController controller(PlayerSources);
  controller.SetPresentationObserver(&observer);
  if (!controller.Open(path, &renderer)) return report(controller.Failure());
  int width = 0;
  int height = 0;
  controller.GetVideoSize(width, height);
  uint32_t rate_x1000 = 0;
  const bool rate_known = controller.GetFrameRate(rate_x1000);

  const int64_t started = TimerNanoseconds();
  // A thread that cannot be created leaves nothing to wait for.
  if (!controller.Start()) return report(controller.Failure());
  controller.WaitUntilPlayed(-1);
  const int64_t elapsed_ns = TimerNanoseconds() - started;
  const SourceFailure ended_early = controller.Failure();

  // With the queue empty the display thread should only wait: measure it idle.
  constexpr int IdleMs = 500;
  int64_t idle_cpu_ns = -1;
  std::vector<TimingObserver::Shown> shown;
  int64_t display_cpu_ns = 0;
  SourceFailure failure = ended_early;
  {
    std::lock_guard<std::mutex> guard(observer.mutex);
    shown = std::move(observer.shown);
    display_cpu_ns = observer.display_cpu_ns;
    if (observer.out_of_memory && !failure.Failed()) failure.kind = SourceFailure::Kind::OutOfMemory;
  }
  if (!shown.empty() && !quiet) {  // the figures are not printed when quiet
    const int64_t before = ThreadCpu(observer.display_thread);
    const timespec idle{0, IdleMs * 1000000L};
    nanosleep(&idle, nullptr);
    const int64_t after = ThreadCpu(observer.display_thread);
    if (before >= 0 && after >= 0) idle_cpu_ns = after - before;
  }
  const int64_t start_ns = controller.StartTime() * 100;  // ticks of 100 ns
  controller.Close();

  std::vector<double> lateness_ms;
  size_t late = 0;
  bool in_order = true;
  for (size_t i = 0; i < shown.size(); ++i) {
    const double ms = double(shown[i].shown_at - (start_ns + shown[i].timestamp * 100)) / 1e6;
    lateness_ms.push_back(ms);
    if (ms > 1.0) ++late;
    if (i > 0 && shown[i].timestamp < shown[i - 1].timestamp) in_order = false;
  }
  // A failure while playing is a failure even though its pictures were shown.
  int status = 0;
  if (failure.Failed()) {
    report(failure);
    status = 1;
  }
  if (quiet) return status;
  std::printf("file: %s (%dx%d", path.c_str(), width, height);
  if (rate_known) std::printf(", %.3f fps", rate_x1000 / 1000.0);
  std::printf(")\n");
  std::printf("pictures shown: %zu%s\n", shown.size(), in_order ? "" : " (out of order)");
  std::printf("shown more than 1 ms after their time: %zu\n", late);
  std::printf("lateness ms: median %.3f, 99th percentile %.3f, maximum %.3f\n",
              Percentile(lateness_ms, 0.5), Percentile(lateness_ms, 0.99),
              lateness_ms.empty() ? 0.0 : *std::max_element(lateness_ms.begin(), lateness_ms.end()));
  std::printf("elapsed: %.3f s", double(elapsed_ns) / 1e9);
  if (rate_known && !shown.empty()) {
    std::printf(" (clip %.3f s)", double(shown.size()) * 1000.0 / rate_x1000);
  }
  std::printf("\n");
  std::printf("display thread CPU: %.1f ms while playing", double(display_cpu_ns) / 1e6);
  if (idle_cpu_ns >= 0) {
    std::printf(", %.3f ms during %d ms idle after the end", double(idle_cpu_ns) / 1e6, IdleMs);
  }
  std::printf("\n");
  return status;
}

}  // namespace kelmira
