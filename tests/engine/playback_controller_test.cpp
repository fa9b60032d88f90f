#include "engine/playback_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "engine_test_support.h"
#include "output/memory_display_driver.h"
#include "output/overlay_renderer.h"
#include "platform/timer.h"

namespace kelmira {
namespace {

constexpr int64_t Ms = TicksPerMillisecond;

struct ControllerFixture : ::testing::Test {
  ControllerFixture() {
    renderer.Initialize(nullptr, 640, 480);
    controller.SetPresentationObserver(&observer);
    threads_before = BaselineThreadCount();
  }
  // Nothing of a file is left: no engine thread, no frame surface, no path.
  void ExpectIdle() {
    // Closed files are freed by workers; none of these is blocked for long.
    EXPECT_TRUE(controller.WaitUntilClosed(10000));
    EXPECT_FALSE(controller.IsOpen());
    EXPECT_FALSE(controller.IsPlaying());
    EXPECT_TRUE(controller.Path().empty());
    EXPECT_TRUE(ThreadCountSettlesAt(threads_before));
    EXPECT_EQ(driver.LiveOffscreenSurfaces(), 0u);
    int width = -1, height = -1;
    EXPECT_FALSE(controller.GetVideoSize(width, height));
    EXPECT_EQ(width, -1);
  }
  // Runs `work` on another thread and tells whether it ended within `seconds`; a hang
  // fails the test instead of stopping the suite.
  template <typename Work>
  bool EndsWithin(int seconds, Work work) {
    auto done = std::async(std::launch::async, work);
    const bool ended = done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
    if (!ended) std::abort();  // the controller is stuck; nothing sensible can follow
    return ended;
  }

  MemoryDisplayDriver driver;
  OverlayRenderer renderer{&driver};
  ManualClock clock;
  RecordingObserver observer;
  PlaybackController controller{PlayerSources, &clock};
  size_t threads_before = 0;
};

TEST_F(ControllerFixture, NothingOpenMeansNothingHappens) {
  controller.Start();
  controller.Close();
  controller.Close();
  ExpectIdle();
  EXPECT_FALSE(controller.WaitUntilPlayed(0));
}

TEST_F(ControllerFixture, AFailedOpenLeavesTheControllerIdleAndClosesThePreviousFile) {
  for (const char* refused : {"does_not_exist.mpg", "README.md", "bare_video.m1v",
                              "vorbis_only.ogg"}) {
    SCOPED_TRACE(refused);
    ASSERT_TRUE(controller.Open(Clip("ibp_352x240.mpg"), &renderer));
    controller.Start();
    EXPECT_GT(ThreadCount(), threads_before);
    EXPECT_FALSE(controller.Open(Clip(refused), &renderer));
    ExpectIdle();
  }
}

TEST_F(ControllerFixture, OpenReportsTheSizeAndStartTakesTheStartTime) {
  clock.Set(1000 * Ms);
  ASSERT_TRUE(controller.Open(Clip("theora_vorbis_320x240.ogg"), &renderer));
  EXPECT_TRUE(controller.IsOpen());
  EXPECT_FALSE(controller.IsPlaying());
  EXPECT_EQ(controller.Path(), Clip("theora_vorbis_320x240.ogg"));
  int width = 0, height = 0;
  ASSERT_TRUE(controller.GetVideoSize(width, height));
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  EXPECT_TRUE(ThreadCountSettlesAt(threads_before));  // no thread before Start

  clock.Set(5000 * Ms);  // the window took four seconds to resize
  controller.Start();
  EXPECT_EQ(controller.StartTime(), 5000 * Ms);
  EXPECT_TRUE(ThreadCountSettlesAt(threads_before + 2));
  // Measured from Start, only the first picture (timestamp 0) is due.
  for (int i = 0; i < 10000 && observer.Shown().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<ShownFrame> shown = observer.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].timestamp, 0);
  EXPECT_EQ(shown[0].stream_time, 0);
  controller.Close();
  ExpectIdle();
}

TEST_F(ControllerFixture, PlaysToTheEndAndStaysPlayingUntilClose) {
  ASSERT_TRUE(controller.Open(Clip("ibp_352x240.mpg"), &renderer));
  controller.Start();
  // Let the pictures fall due a few at a time, as a real clock would.
  std::thread time([&] {
    for (int i = 0; i < 400; ++i) {
      clock.Advance(10 * Ms);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  EXPECT_TRUE(controller.WaitUntilPlayed(60000));
  time.join();
  EXPECT_TRUE(controller.IsPlaying());
  // The decode thread has ended with its source; the display thread waits on.
  EXPECT_TRUE(ThreadCountSettlesAt(threads_before + 1));
  const std::vector<ShownFrame> shown = observer.Shown();
  ASSERT_EQ(shown.size(), 90u);
  for (size_t i = 0; i < shown.size(); ++i) {
    ASSERT_GE(shown[i].stream_time, shown[i].timestamp);
    if (i > 0) {
      ASSERT_GT(shown[i].timestamp, shown[i - 1].timestamp);
    }
  }
  EXPECT_EQ(driver.OverlaysCreated(), 2u);
  controller.Close();
  ExpectIdle();
}

// The clock stands still at 0 (or the pictures are stamped hours ahead): the decode thread
// blocks on a full pool and nothing frees a frame, yet Close must end both threads.
TEST_F(ControllerFixture, CloseReturnsWhileTheDecodeThreadWaitsForAFreeFrame) {
  for (const char* clip : {"ibp_352x240.mpg", "theora_352x240_3s.ogg"}) {
    for (const int64_t start : {int64_t(0), -int64_t(3) * 3600 * 1000 * Ms}) {
      SCOPED_TRACE(testing::Message() << clip << " start " << start);
      clock.Set(start);
      ASSERT_TRUE(controller.Open(Clip(clip), &renderer));
      controller.Start();
      clock.Set(start);  // Start read it; now every picture after the first is far ahead
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      const uint64_t before = TimerMilliseconds();
      EXPECT_TRUE(EndsWithin(20, [&] { controller.Close(); }));
      // Not a timing assertion: far below any picture's due time.
      EXPECT_LT(TimerMilliseconds() - before, 10000u);
      ExpectIdle();
    }
  }
}

TEST_F(ControllerFixture, ASecondOpenWhilePlayingStopsBothThreadsFirst) {
  ASSERT_TRUE(controller.Open(Clip("ibp_352x240.mpg"), &renderer));
  controller.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(EndsWithin(20, [&] {
    EXPECT_TRUE(controller.Open(Clip("theora_vorbis_320x240.ogg"), &renderer));
  }));
  EXPECT_TRUE(controller.WaitUntilClosed(10000));
  EXPECT_TRUE(ThreadCountSettlesAt(threads_before));  // the first file's threads are gone
  EXPECT_FALSE(controller.IsPlaying());
  // Only the new pool's frames hold surfaces: five of them for Theora.
  EXPECT_EQ(driver.LiveOffscreenSurfaces(), 5u);
  controller.Start();
  controller.Close();
  ExpectIdle();
}

TEST_F(ControllerFixture, DestroyingAPlayingControllerEndsEverything) {
  {
    PlaybackController local(PlayerSources, &clock);
    ASSERT_TRUE(local.Open(Clip("theora_352x240_3s.ogg"), &renderer));
    local.Start();
    local.Close();
    local.Open(Clip("ibp_352x240.mpg"), &renderer);
    local.Start();
  }
  EXPECT_TRUE(ThreadCountSettlesAt(threads_before));
  EXPECT_EQ(driver.LiveOffscreenSurfaces(), 0u);
}

TEST(ControllerClock, TheTimerResolutionRequestIsGivenBack) {
  const int32_t before = OutstandingTimerResolutionRequests();
  {
    PlaybackController controller(PlayerSources);
    EXPECT_EQ(OutstandingTimerResolutionRequests(), before + 1);
  }
  EXPECT_EQ(OutstandingTimerResolutionRequests(), before);
}

}  // namespace
}  // namespace kelmira
