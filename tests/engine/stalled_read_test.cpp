// The controller when a file read stalls, as on a CD-ROM spinning up or a slow share: the
// reads are really stalled, by the LD_PRELOAD read shim this test runs under (a file whose
// name holds ".stall-OFFSET-MS." has its first read reaching OFFSET wait MS milliseconds).
// Nothing the window thread calls waits for such a read.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/playback_controller.h"
#include "engine_test_support.h"
#include "output/memory_display_driver.h"
#include "output/overlay_renderer.h"
#include "platform/timer.h"

namespace kelmira {
namespace {

constexpr int32_t StallMs = 2000;
// Past what an open reads of the 10 s clip: its decode thread reaches it about 3 s in.
constexpr long long DecodingOffset = 300000;

struct StalledReadFixture : ::testing::Test {
  StalledReadFixture() {
    renderer.Initialize(nullptr, 640, 480);
    std::filesystem::create_directories(work);
    setenv("KELMIRA_STALL_LOG", log.c_str(), 1);  // read by the shim only while stalling
    threads_before = BaselineThreadCount();
  }
  ~StalledReadFixture() override {
    std::error_code error;
    std::filesystem::remove_all(work, error);
  }
  void SetUp() override {
    ASSERT_NE(dlsym(RTLD_DEFAULT, "kelmira_stall_read_shim_loaded"), nullptr)
        << "the read shim is not preloaded (LD_PRELOAD)";
  }

  // A copy of `clip` whose first read reaching `offset` stalls for StallMs.
  std::string Stalled(const char* clip, long long offset) {
    const std::string name = std::string("copy.stall-") + std::to_string(offset) + "-" +
                             std::to_string(StallMs) + "." + std::to_string(++copies) + ".mpg";
    const std::filesystem::path path = work / name;
    std::filesystem::copy_file(Clip(clip), path);
    return path.string();
  }
  bool StallBegun() {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find("stalling") != std::string::npos;
  }
  bool WaitForTheStall() {
    for (int i = 0; i < 10000 && !StallBegun(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return StallBegun();
  }

  const std::filesystem::path work = std::filesystem::temp_directory_path() /
      ("kelmira-stalled-read-" + std::to_string(getpid()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  const std::string log = (work / "stalls.log").string();
  int copies = 0;
  MemoryDisplayDriver driver;
  OverlayRenderer renderer{&driver};
  size_t threads_before = 0;
};

void CountCall(void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

// A second open while the first one's first read stalls: the second file plays, the first's
// result is thrown away (its callback never comes) and what it made is freed when the read
// returns; it never touches the overlay.
TEST_F(StalledReadFixture, ANewerOpenSupersedesOneWhoseReadStalls) {
  RecordingObserver observer;
  PlaybackController controller(PlayerSources);
  controller.SetPresentationObserver(&observer);
  std::atomic<int> first_told{0};
  controller.BeginOpen(Stalled("pal_720x576.mpg", 0), &renderer, &CountCall, &first_told);
  ASSERT_TRUE(WaitForTheStall());
  EXPECT_EQ(controller.TakeOpenResult(), PlaybackController::OpenResult::Pending);

  ASSERT_TRUE(controller.Open(Clip("ibp_352x240.mpg"), &renderer));
  EXPECT_FALSE(controller.WaitUntilClosed(0)) << "the stalled open has already ended";
  controller.Start();
  EXPECT_TRUE(controller.WaitUntilPlayed(60000));
  EXPECT_EQ(observer.Shown().size(), 90u);

  EXPECT_TRUE(controller.WaitUntilClosed(StallMs + 10000));
  EXPECT_EQ(first_told.load(), 0);
  EXPECT_EQ(controller.TakeOpenResult(), PlaybackController::OpenResult::None);
  EXPECT_EQ(renderer.Width(), 352u);  // the 720 x 576 file never sized the overlay
  EXPECT_EQ(driver.LiveOffscreenSurfaces(), 3u);  // only the playing pool's frames
  controller.Close();
  EXPECT_TRUE(controller.WaitUntilClosed(10000));
  EXPECT_EQ(driver.LiveOffscreenSurfaces(), 0u);
}

// Close while the decode thread is stalled in a read returns without waiting for it; the
// file is freed once the read returns, and a file opened meanwhile plays to its end.
TEST_F(StalledReadFixture, CloseDoesNotWaitForADecodeThreadStalledInARead) {
  RecordingObserver observer;
  PlaybackController controller(PlayerSources);
  controller.SetPresentationObserver(&observer);
  ASSERT_TRUE(controller.Open(Stalled("ibp_352x240_25fps_10s.mpg", DecodingOffset), &renderer));
  ASSERT_FALSE(StallBegun()) << "the open met the stall, not the decode thread";
  controller.Start();
  ASSERT_TRUE(WaitForTheStall());
  const uint64_t before = TimerMilliseconds();
  controller.Close();
  EXPECT_FALSE(controller.WaitUntilClosed(0)) << "Close waited for the stalled read";
  EXPECT_LT(TimerMilliseconds() - before, uint64_t(StallMs));
  const size_t shown_before = observer.Shown().size();

  ASSERT_TRUE(controller.Open(Clip("theora_vorbis_320x240.ogg"), &renderer));
  controller.Start();
  EXPECT_TRUE(controller.WaitUntilPlayed(60000));
  EXPECT_TRUE(controller.WaitUntilClosed(StallMs + 10000));
  // Only the new file's pictures were shown after the close, and the overlay is its size.
  const std::vector<ShownFrame> shown = observer.Shown();
  ASSERT_GT(shown.size(), shown_before);
  EXPECT_EQ(shown[shown_before].timestamp, 0);
  EXPECT_EQ(renderer.Width(), 320u);
  controller.Close();
  EXPECT_TRUE(controller.WaitUntilClosed(10000));
  EXPECT_TRUE(ThreadCountSettlesAt(threads_before));
  EXPECT_EQ(driver.LiveOffscreenSurfaces(), 0u);
}

// At exit the program waits a bounded time for its engine threads: with a read stalled, the
// wait gives up at its time-out; the destructor then waits for the read.
TEST_F(StalledReadFixture, TheWaitAtExitEndsWhileAReadStalls) {
  for (const long long offset : {0LL, DecodingOffset}) {
    SCOPED_TRACE(offset == 0 ? "stalled in the open" : "stalled in the decode thread");
    std::filesystem::remove(log);
    PlaybackController controller(PlayerSources);
    const std::string stalled = Stalled("ibp_352x240_25fps_10s.mpg", offset);
    if (offset == 0) {
      controller.BeginOpen(stalled, &renderer, nullptr, nullptr);
    } else {
      ASSERT_TRUE(controller.Open(stalled, &renderer));
      ASSERT_FALSE(StallBegun()) << "the open met the stall, not the decode thread";
      controller.Start();
    }
    ASSERT_TRUE(WaitForTheStall());
    controller.Close();
    const uint64_t before = TimerMilliseconds();
    EXPECT_FALSE(controller.WaitUntilClosed(300));
    const uint64_t waited = TimerMilliseconds() - before;
    EXPECT_GE(waited, 300u);
    EXPECT_LT(waited, uint64_t(StallMs));
  }
  EXPECT_TRUE(ThreadCountSettlesAt(threads_before));
}

}  // namespace
}  // namespace kelmira
