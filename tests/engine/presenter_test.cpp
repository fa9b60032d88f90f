#include "engine/presenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "engine_test_support.h"
#include "output/memory_display_driver.h"
#include "output/overlay_renderer.h"

namespace kelmira {
namespace {

constexpr int64_t Ms = TicksPerMillisecond;

// Polls `done` for up to ten seconds; for conditions with no event to wait on.
template <typename Condition>
bool WaitFor(Condition done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// A presenter over the memory driver, scheduled against a hand-moved clock; the test
// thread plays the decode thread.
struct PresenterFixture : ::testing::Test {
  explicit PresenterFixture(const MemoryDriverOptions& options = {}) : driver(options) {
    time_base.clock = &clock;
    renderer.Initialize(nullptr, 640, 480);
    presenter.SetObserver(&observer);
  }

  void Configure(uint32_t count, uint32_t width, uint32_t height) {
    FrameFormat result;
    presenter.GetFramePool()->Configure({count, width, height}, result);
    ASSERT_TRUE(presenter.GetFramePool()->Allocate());
  }

  // Acquires a frame, fills it with `value` (luma) and value + 1 (chroma), stamps it.
  VideoFrame* Fill(int64_t timestamp, uint8_t value) {
    VideoFrame* frame = nullptr;
    EXPECT_TRUE(presenter.GetFramePool()->Acquire(frame));
    uint32_t w, h;
    int32_t pitch;
    uint8_t* address;
    EXPECT_TRUE(frame->Lock(w, h, pitch, address));
    for (uint32_t row = 0; row < h; ++row) {
      for (uint32_t column = 0; column < w; ++column) {
        address[size_t(row) * uint32_t(pitch) + column] = uint8_t(value + column % 7 + row % 5);
      }
    }
    uint8_t* const v = address + size_t(h) * uint32_t(pitch);
    uint8_t* const u = v + (size_t(uint32_t(pitch) / 2) * h) / 2;
    for (uint32_t row = 0; row < h / 2; ++row) {
      for (uint32_t column = 0; column < w / 2; ++column) {
        v[row * (uint32_t(pitch) / 2) + column] = uint8_t(value + 100 + column % 3);
        u[row * (uint32_t(pitch) / 2) + column] = uint8_t(value + 150 + row % 3);
      }
    }
    frame->Unlock();
    frame->timestamp = timestamp;
    return frame;
  }

  void Submit(int64_t timestamp, uint8_t value = 0) { presenter.Submit(Fill(timestamp, value)); }

  MemoryDisplayDriver driver;
  OverlayRenderer renderer{&driver};
  ManualClock clock;
  TimeBase time_base;
  RecordingObserver observer;
  Presenter presenter{&renderer, &time_base};
};

TEST_F(PresenterFixture, NoFrameIsShownBeforeItsTimeAndNoneIsDroppedOrRepeated) {
  Configure(3, 32, 32);
  ASSERT_EQ(presenter.Start(), 0);
  constexpr int Frames = 12;
  std::thread producer([&] {
    for (int i = 0; i < Frames; ++i) Submit(i * 20 * Ms);  // blocks while all 3 are queued
  });
  // Move time forward in steps that land between due times; the observer's stream time
  // is read after each render, so a frame shown early would carry a smaller one.
  for (int step = 0; step <= Frames * 4; ++step) {
    clock.Set(step * 5 * Ms + 3 * Ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::vector<ShownFrame> shown = observer.Shown();
    for (const ShownFrame& frame : shown) {
      ASSERT_GE(frame.stream_time, frame.timestamp);
    }
    // Everything due by the previous step has had a chance; nothing due later is shown.
    for (const ShownFrame& frame : shown) ASSERT_LE(frame.timestamp, step * 5 * Ms + 3 * Ms);
  }
  producer.join();
  ASSERT_TRUE(presenter.WaitUntilDrained(10000));
  const std::vector<ShownFrame> shown = observer.Shown();
  ASSERT_EQ(shown.size(), size_t(Frames));
  for (int i = 0; i < Frames; ++i) EXPECT_EQ(shown[i].timestamp, i * 20 * Ms);
}

TEST_F(PresenterFixture, LateFramesAreShownAtOnceInOrder) {
  Configure(5, 32, 32);
  clock.Set(10000 * Ms);  // every frame below is long overdue
  for (int i = 0; i < 5; ++i) Submit(i * 40 * Ms);
  ASSERT_EQ(presenter.Start(), 0);  // submitted before Start: they wait in the queue
  ASSERT_TRUE(presenter.WaitUntilDrained(10000));
  const std::vector<ShownFrame> shown = observer.Shown();
  ASSERT_EQ(shown.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(shown[i].timestamp, i * 40 * Ms);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(presenter.GetFramePool()->Frame(i)->use_count, 0);
}

TEST_F(PresenterFixture, AFrameFarAheadWaitsAndStopStillReturnsAtOnce) {
  Configure(3, 32, 32);
  ASSERT_EQ(presenter.Start(), 0);
  Submit(0);
  Submit(3LL * 3600 * 1000 * Ms);  // three hours ahead
  Submit(3LL * 3600 * 1000 * Ms + 1);
  ASSERT_TRUE(WaitFor([&] { return observer.Shown().size() == 1; }));
  // Stop ends the due-time wait and returns the two queued frames unshown.
  EXPECT_TRUE(presenter.Stop());
  EXPECT_EQ(presenter.QueuedFrames(), 0u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(presenter.GetFramePool()->Frame(i)->use_count, 0);
  for (const ShownFrame& frame : observer.Shown()) EXPECT_EQ(frame.timestamp, 0);
}

TEST_F(PresenterFixture, FlushIfStoppedLeavesARunningPresenterAlone) {
  Configure(3, 32, 32);
  ASSERT_EQ(presenter.Start(), 0);
  Submit(1000 * Ms);
  EXPECT_FALSE(presenter.FlushIfStopped());
  EXPECT_EQ(presenter.QueuedFrames(), 1u);
  EXPECT_TRUE(presenter.Stop());
  EXPECT_TRUE(observer.Shown().empty());
}

// Every Submit lands while the display thread is about to wait for a frame; a wake-up
// lost there leaves the frame queued and the drain times out.
TEST_F(PresenterFixture, ASubmitRacingTheWaitIsNeverLost) {
  Configure(2, 16, 16);
  ASSERT_EQ(presenter.Start(), 0);
  for (int i = 0; i < 2000; ++i) {
    Submit(0);
    ASSERT_TRUE(presenter.WaitUntilDrained(20000)) << "frame " << i << " was never shown";
  }
  EXPECT_EQ(observer.Shown().size(), 2000u);
}

TEST_F(PresenterFixture, TheOverlayIsResizedOnceOnTheFirstFrameOfANewSize) {
  Configure(3, 352, 240);
  ASSERT_EQ(presenter.Start(), 0);
  EXPECT_EQ(driver.OverlaysCreated(), 1u);
  for (int i = 0; i < 6; ++i) Submit(0);
  ASSERT_TRUE(presenter.WaitUntilDrained(10000));
  EXPECT_EQ(driver.OverlaysCreated(), 2u);
  EXPECT_EQ(driver.Overlay().width, 352u);
  EXPECT_EQ(driver.Overlay().height, 240u);
  EXPECT_TRUE(driver.Overlay().shown);
}

TEST_F(PresenterFixture, FramesOfTheOverlaySizeDoNotResizeIt) {
  Configure(3, 640, 480);
  ASSERT_EQ(presenter.Start(), 0);
  Submit(0);
  ASSERT_TRUE(presenter.WaitUntilDrained(10000));
  EXPECT_EQ(driver.OverlaysCreated(), 1u);
}

// Plays one picture through a presenter whose frames are surfaces or system memory, and
// returns what ends up on the overlay.
std::vector<uint8_t> ShowOnePicture(const MemoryDriverOptions& options, FrameKind expected) {
  struct Local : PresenterFixture {
    explicit Local(const MemoryDriverOptions& options) : PresenterFixture(options) {}
    void TestBody() override {}
  } fixture(options);
  fixture.Configure(3, 352, 240);
  EXPECT_EQ(fixture.presenter.GetFramePool()->Frame(0)->kind, expected);
  EXPECT_EQ(fixture.presenter.Start(), 0);
  fixture.Submit(0, 40);
  EXPECT_TRUE(fixture.presenter.WaitUntilDrained(10000));
  EXPECT_TRUE(fixture.presenter.Stop());
  EXPECT_EQ(fixture.driver.OutstandingLocks(), 0);
  // Compare the visible picture only, plane by plane, independent of the overlay pitch.
  const std::vector<uint8_t> bytes = fixture.driver.OverlayBytes();
  const OverlayState overlay = fixture.driver.Overlay();
  const size_t p = size_t(overlay.pitch);
  std::vector<uint8_t> picture;
  for (size_t row = 0; row < 240; ++row) {
    picture.insert(picture.end(), bytes.begin() + row * p, bytes.begin() + row * p + 352);
  }
  const size_t v = 240 * p;
  const size_t u = v + (p / 2) * 240 / 2;
  for (size_t base : {v, u}) {
    for (size_t row = 0; row < 120; ++row) {
      picture.insert(picture.end(), bytes.begin() + base + row * (p / 2),
                     bytes.begin() + base + row * (p / 2) + 176);
    }
  }
  return picture;
}

TEST(PresenterRender, SurfaceAndSystemMemoryFramesShowTheSamePicture) {
  const std::vector<uint8_t> surface = ShowOnePicture({}, FrameKind::RendererSurface);
  const std::vector<uint8_t> wide = ShowOnePicture({.extra_pitch = 24}, FrameKind::RendererSurface);
  const std::vector<uint8_t> memory =
      ShowOnePicture({.fail_offscreen = true}, FrameKind::SystemMemory);
  const std::vector<uint8_t> memory_wide =
      ShowOnePicture({.fail_offscreen = true, .extra_pitch = 24}, FrameKind::SystemMemory);
  ASSERT_EQ(surface.size(), size_t(352 * 240 * 3 / 2));
  EXPECT_NE(surface[0], 0);  // the picture arrived at all
  EXPECT_EQ(surface, memory);
  EXPECT_EQ(surface, wide);
  EXPECT_EQ(surface, memory_wide);
}

// System-memory frames are copied into the overlay anchored at its top-left corner.
struct CopyFixture : PresenterFixture {
  CopyFixture() : PresenterFixture({.fail_offscreen = true}) {}
};

TEST_F(CopyFixture, ASmallerFrameFillsOnlyTheTopLeftCorner) {
  // Submit would resize the overlay to the frame, so render directly onto 640 × 480.
  Configure(1, 352, 240);
  VideoFrame* frame = Fill(0, 9);
  std::vector<uint8_t> before = driver.OverlayBytes();
  struct Direct : Presenter {
    using Presenter::Presenter;
    bool RenderNow(VideoFrame* f) { return Render(f); }
  } direct(&renderer, &time_base);
  ASSERT_TRUE(direct.RenderNow(frame));
  const std::vector<uint8_t> after = driver.OverlayBytes();
  const size_t p = size_t(driver.Overlay().pitch);
  ASSERT_EQ(p, 640u);
  size_t changed_outside = 0;
  for (size_t row = 0; row < 480; ++row) {
    for (size_t column = 0; column < 640; ++column) {
      const size_t at = row * p + column;
      if (row < 240 && column < 352) {
        ASSERT_EQ(after[at], frame->planes[0][row * 352 + column]);
      } else if (after[at] != before[at]) {
        ++changed_outside;
      }
    }
  }
  const size_t v = 480 * p;
  const size_t u = v + (p / 2) * 480 / 2;
  for (size_t row = 0; row < 240; ++row) {
    for (size_t column = 0; column < 320; ++column) {
      const size_t at_v = v + row * (p / 2) + column;
      const size_t at_u = u + row * (p / 2) + column;
      if (row < 120 && column < 176) {
        ASSERT_EQ(after[at_v], frame->planes[1][row * 176 + column]);
        ASSERT_EQ(after[at_u], frame->planes[2][row * 176 + column]);
      } else {
        changed_outside += (after[at_v] != before[at_v]) + (after[at_u] != before[at_u]);
      }
    }
  }
  EXPECT_EQ(changed_outside, 0u);
  presenter.GetFramePool()->Release(frame);
}

TEST_F(CopyFixture, ALargerFrameIsCutToTheOverlay) {
  Configure(1, 720, 576);
  VideoFrame* frame = Fill(0, 3);
  struct Direct : Presenter {
    using Presenter::Presenter;
    bool RenderNow(VideoFrame* f) { return Render(f); }
  } direct(&renderer, &time_base);
  ASSERT_TRUE(direct.RenderNow(frame));
  const std::vector<uint8_t> after = driver.OverlayBytes();
  const size_t p = 640;
  for (size_t row = 0; row < 480; row += 37) {
    for (size_t column = 0; column < 640; column += 13) {
      ASSERT_EQ(after[row * p + column], frame->planes[0][row * 720 + column]);
    }
  }
  const size_t v = 480 * p;
  const size_t u = v + (p / 2) * 480 / 2;
  for (size_t row = 0; row < 240; row += 7) {
    ASSERT_EQ(after[v + row * 320 + 319], frame->planes[1][row * 360 + 319]);
    ASSERT_EQ(after[u + row * 320 + 319], frame->planes[2][row * 360 + 319]);
  }
  presenter.GetFramePool()->Release(frame);
}

TEST(PresenterRender, AFailedRenderStillReleasesTheFrame) {
  struct Case {
    const char* name;
    MemoryDriverOptions options;
  };
  const Case cases[] = {
      {"blit of a surface frame fails", {.fail_blit = true}},
      {"overlay lock for a memory frame fails", {.fail_offscreen = true, .fail_lock = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Local : PresenterFixture {
      explicit Local(const MemoryDriverOptions& options) : PresenterFixture(options) {}
      void TestBody() override {}
    } fixture(MemoryDriverOptions{.fail_offscreen = c.options.fail_offscreen});
    fixture.Configure(3, 640, 480);
    fixture.driver.SetOptions(c.options);  // frames are made; now the device misbehaves
    ASSERT_EQ(fixture.presenter.Start(), 0);
    for (int i = 0; i < 6; ++i) fixture.Submit(0);  // more than the pool holds
    ASSERT_TRUE(fixture.presenter.WaitUntilDrained(10000));
    EXPECT_EQ(fixture.observer.Shown().size(), 6u);
    EXPECT_EQ(fixture.driver.Blits(), 0u);
  }
}

struct NoOverlayPresenter : PresenterFixture {
  NoOverlayPresenter() : PresenterFixture({.has_overlay = false}) {}
};

TEST_F(NoOverlayPresenter, TheFirstSubmitThrowsAndTheFrameIsStillReturnedOnStop) {
  Configure(3, 352, 240);
  ASSERT_EQ(presenter.Start(), 0);
  VideoFrame* frame = Fill(1000 * Ms, 0);
  try {
    presenter.Submit(frame);
    FAIL() << "no exception";
  } catch (const char* text) {
    EXPECT_STREQ(text, "DirectXが初期化されていません");
  }
  EXPECT_TRUE(presenter.Stop());
  EXPECT_EQ(frame->use_count, 0);
}

}  // namespace
}  // namespace kelmira
