#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "engine/playback_controller.h"
#include "engine_test_support.h"
#include "output/memory_display_driver.h"
#include "output/overlay_renderer.h"

namespace kelmira {
namespace {

// Open / Start / a random short while / Close, over and over, on the real clock, with the
// display and decode threads racing each other and the close, and a second thread moving
// and showing the overlay all along as the window does while the engine resizes it.
TEST(PlaybackStress, ManyOpenStartCloseCyclesEndCleanly) {
  MemoryDisplayDriver driver;
  OverlayRenderer renderer(&driver);
  ASSERT_TRUE(renderer.Initialize(nullptr, 640, 480));
  const size_t threads_before = BaselineThreadCount();

  std::atomic<bool> moving{true};
  std::thread window([&] {
    int32_t x = 0;
    while (moving.load()) {
      renderer.MoveOverlay(x % 300, x % 200);
      renderer.ShowOverlay(x % 5 != 0);
      ++x;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  const char* const clips[] = {"ibp_352x240.mpg", "theora_vorbis_320x240.ogg",
                               "odd_size_360x270.mpg", "theora_352x240_3s.ogg",
                               "bare_video.m1v"};
  std::mt19937 random(12345);
  constexpr int Cycles = 300;
  {
    PlaybackController controller(PlayerSources);
    for (int cycle = 0; cycle < Cycles; ++cycle) {
      const char* const clip = clips[random() % std::size(clips)];
      const bool opened = controller.Open(Clip(clip), &renderer);
      ASSERT_EQ(opened, std::string(clip) != "bare_video.m1v") << clip;
      switch (random() % 4) {
        case 0:
          break;  // closed before it starts
        case 1:
          controller.Start();  // closed at once
          break;
        default:
          controller.Start();
          std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
          break;
      }
      if (random() % 3 == 0) controller.Close();  // otherwise the next Open closes
    }
  }
  moving = false;
  window.join();
  EXPECT_TRUE(ThreadCountSettlesAt(threads_before));
  EXPECT_EQ(driver.LiveOffscreenSurfaces(), 0u);
  EXPECT_EQ(driver.OutstandingLocks(), 0);
  EXPECT_TRUE(renderer.IsReady());
}

}  // namespace
}  // namespace kelmira
