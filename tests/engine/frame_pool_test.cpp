#include "engine/frame_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "output/memory_display_driver.h"
#include "output/overlay_renderer.h"

namespace kelmira {
namespace {

TEST(FramePoolConfigure, RoundsDownToWholeMacroblocksAndRefusesZeroFields) {
  struct Case {
    FrameFormat request;
    FrameFormat expected;  // the format Allocate then makes
    bool result_written;
  };
  const Case cases[] = {
      {{3, 360, 270}, {3, 352, 256}, true},
      {{3, 15, 240}, {3, 0, 240}, true},     // below 16 rounds to 0
      {{0, 352, 240}, {5, 320, 240}, false},  // a zero field leaves the defaults
      {{3, 0, 240}, {5, 320, 240}, false},
      {{3, 352, 0}, {5, 320, 240}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.request.count << " " << c.request.width << "x"
                                    << c.request.height);
    FramePool pool(nullptr);
    FrameFormat result{99, 99, 99};
    pool.Configure(c.request, result);
    if (c.result_written) {
      EXPECT_EQ(result.count, c.expected.count);
      EXPECT_EQ(result.width, c.expected.width);
      EXPECT_EQ(result.height, c.expected.height);
    } else {
      EXPECT_EQ(result.count, 99u);
      EXPECT_EQ(result.width, 99u);
    }
    if (c.expected.width == 0) continue;  // nothing sensible to allocate
    ASSERT_TRUE(pool.Allocate());
    ASSERT_EQ(pool.FrameCount(), c.expected.count);
    EXPECT_EQ(pool.Frame(0)->width, c.expected.width);
    EXPECT_EQ(pool.Frame(0)->height, c.expected.height);
  }
}

TEST(FramePoolConfigure, AfterAllocateReportsTheAllocatedFormat) {
  FramePool pool(nullptr);
  FrameFormat result;
  pool.Configure({3, 352, 240}, result);
  ASSERT_TRUE(pool.Allocate());
  ASSERT_TRUE(pool.Allocate());  // twice: frames made once
  EXPECT_EQ(pool.FrameCount(), 3u);
  pool.Configure({5, 720, 576}, result);
  EXPECT_EQ(result.count, 3u);
  EXPECT_EQ(result.width, 352u);
  EXPECT_EQ(result.height, 240u);
  EXPECT_EQ(pool.FrameCount(), 3u);
}

TEST(FramePoolFrames, SystemMemoryLayoutOf320x240) {
  FramePool pool(nullptr);
  ASSERT_TRUE(pool.Allocate());
  VideoFrame* const frame = pool.Frame(0);
  ASSERT_EQ(frame->kind, FrameKind::SystemMemory);
  EXPECT_EQ(frame->planes[0], frame->pixels.get());
  EXPECT_EQ(frame->planes[1] - frame->planes[0], 76800);
  EXPECT_EQ(frame->planes[2] - frame->planes[0], 96000);
  uint32_t w, h;
  int32_t pitch;
  uint8_t* address;
  ASSERT_TRUE(frame->Lock(w, h, pitch, address));
  EXPECT_EQ(pitch, 320);
  // The whole 115,200-byte buffer is writable (ASan checks the far end).
  address[115199] = 1;
  frame->Unlock();
}

TEST(FramePoolFrames, SurfacesUntilSurfaceMemoryRunsOut) {
  MemoryDisplayDriver driver({.surface_memory = 3});
  OverlayRenderer renderer(&driver);
  ASSERT_TRUE(renderer.Initialize(nullptr, 640, 480));  // the overlay takes one
  {
    FramePool pool(&renderer);
    ASSERT_TRUE(pool.Allocate());
    ASSERT_EQ(pool.FrameCount(), 5u);
    EXPECT_EQ(pool.Frame(0)->kind, FrameKind::RendererSurface);
    EXPECT_EQ(pool.Frame(1)->kind, FrameKind::RendererSurface);
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ(pool.Frame(i)->kind, FrameKind::SystemMemory);
    EXPECT_EQ(driver.LiveOffscreenSurfaces(), 2u);
  }
  EXPECT_EQ(driver.LiveOffscreenSurfaces(), 0u);  // destroyed frames give their surfaces back
}

TEST(FramePoolReset, GivesSurfacesBackAndRestoresTheState) {
  MemoryDisplayDriver driver;
  OverlayRenderer renderer(&driver);
  ASSERT_TRUE(renderer.Initialize(nullptr, 640, 480));
  FramePool pool(&renderer);
  FrameFormat result;
  pool.Configure({3, 720, 576}, result);
  ASSERT_TRUE(pool.Allocate());
  ASSERT_EQ(driver.LiveOffscreenSurfaces(), 3u);

  // Refused while a frame is held: the holder would be left with a destroyed frame.
  VideoFrame* held = nullptr;
  ASSERT_TRUE(pool.Acquire(held));
  EXPECT_FALSE(pool.Reset());
  EXPECT_EQ(pool.FrameCount(), 3u);
  pool.Release(held);

  pool.CancelWaits();
  ASSERT_TRUE(pool.Reset());
  EXPECT_EQ(pool.FrameCount(), 0u);
  EXPECT_EQ(driver.LiveOffscreenSurfaces(), 0u);
  // The format may change again, and a zero field leaves the defaults; the cancelled
  // waits are forgotten.
  pool.Configure({0, 0, 0}, result);
  ASSERT_TRUE(pool.Allocate());
  ASSERT_EQ(pool.FrameCount(), 5u);
  EXPECT_EQ(pool.Frame(0)->width, 320u);
  EXPECT_EQ(pool.Frame(0)->height, 240u);
  VideoFrame* frame = nullptr;
  EXPECT_TRUE(pool.Acquire(frame));
}

TEST(FramePoolAcquire, EmptyPoolGivesFalseAtOnce) {
  FramePool pool(nullptr);
  VideoFrame* frame = nullptr;
  EXPECT_FALSE(pool.Acquire(frame));
  EXPECT_EQ(frame, nullptr);
}

TEST(FramePoolAcquire, ReleaseOfNullForeignOrFreeFramesChangesNothing) {
  FramePool pool(nullptr);
  FramePool other(nullptr);
  ASSERT_TRUE(pool.Allocate());
  ASSERT_TRUE(other.Allocate());
  VideoFrame* frame = nullptr;
  ASSERT_TRUE(pool.Acquire(frame));
  EXPECT_EQ(frame, pool.Frame(0));
  pool.Release(nullptr);
  pool.Release(other.Frame(0));
  EXPECT_EQ(frame->use_count, 1);
  pool.Release(frame);
  pool.Release(frame);  // already free: stays 0
  EXPECT_EQ(frame->use_count, 0);
}

// With every frame held, Acquire blocks until a Release, then takes the first free frame
// in pool order. Repeated so a Release landing between the scan and the wait is met too.
TEST(FramePoolAcquire, BlocksUntilReleaseThenTakesTheFirstFree) {
  FramePool pool(nullptr);
  FrameFormat result;
  pool.Configure({3, 32, 32}, result);
  ASSERT_TRUE(pool.Allocate());
  for (int round = 0; round < 200; ++round) {
    VideoFrame* held[3];
    for (VideoFrame*& frame : held) ASSERT_TRUE(pool.Acquire(frame));
    std::atomic<VideoFrame*> got{nullptr};
    std::thread producer([&] {
      VideoFrame* frame = nullptr;
      if (pool.Acquire(frame)) got = frame;
    });
    if (round % 2 == 0) std::this_thread::yield();
    EXPECT_EQ(got.load(), nullptr) << "Acquire returned with every frame held";
    // The only frame freed is the one the waiter must get; a lost wake-up hangs here.
    pool.Release(held[2]);
    producer.join();
    ASSERT_EQ(got.load(), held[2]);
    pool.Release(held[0]);
    pool.Release(held[1]);
    pool.Release(held[2]);
  }
  // Both free before the scan: the first in pool order wins, not the last released.
  VideoFrame* held[3];
  for (VideoFrame*& frame : held) ASSERT_TRUE(pool.Acquire(frame));
  pool.Release(held[2]);
  pool.Release(held[1]);
  VideoFrame* frame = nullptr;
  ASSERT_TRUE(pool.Acquire(frame));
  EXPECT_EQ(frame, held[1]);
}

TEST(FramePoolAcquire, CancelWaitsReleasesABlockedProducer) {
  FramePool pool(nullptr);
  FrameFormat result;
  pool.Configure({1, 16, 16}, result);
  ASSERT_TRUE(pool.Allocate());
  VideoFrame* held = nullptr;
  ASSERT_TRUE(pool.Acquire(held));
  std::atomic<int> outcome{-1};
  std::thread producer([&] {
    VideoFrame* frame = nullptr;
    outcome = pool.Acquire(frame) ? 1 : 0;
  });
  pool.CancelWaits();
  producer.join();
  EXPECT_EQ(outcome.load(), 0);
  pool.Release(held);
  VideoFrame* frame = nullptr;
  EXPECT_FALSE(pool.Acquire(frame));  // stays cancelled
}

}  // namespace
}  // namespace kelmira
