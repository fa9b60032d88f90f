/*
 * Drives an OverlayRenderer against an in-memory display driver and checks both what the renderer
 * reports and what the driver recorded: surface counts, overlay placement, blits and raw plane
 * bytes. Most tests share a fixture holding one driver and one renderer; the others build their
 * own pair, to choose driver options per case or to outlive the renderer. Initialize comes first
 * in each test, because moving, showing, locking and resizing need a ready renderer. Failures are
 * provoked through the driver's options, given at construction or swapped in later. Set-up and
 * resize failures then arrive as thrown C strings, refused frame operations as false.
 */
#include "output/overlay_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "output/memory_display_driver.h"

namespace kelmira {
namespace {

// The static gives one non-null address that is the same on each call, so a test can compare the
// handle the driver received with a fresh call.
WindowHandle TestWindow() {
  static int window;
  return &window;
}

struct RendererFixture : ::testing::Test {
  explicit RendererFixture(const MemoryDriverOptions& options = {}) : driver(options) {}
  // Declared before the renderer, which takes its address: members are destroyed in reverse order,
  // so the driver is still alive while the renderer gives its surfaces back.
  MemoryDisplayDriver driver;
  OverlayRenderer renderer{&driver};
};

// Luma 16 and both chroma planes 128 over a width × height overlay of pitch = width.
void ExpectBlack(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t height) {
  const size_t luma = size_t(width) * height;
  // Guards the iterator ranges below against a short buffer. A fatal assertion in a helper leaves
  // only the helper; the calling test carries on. For 640 × 480, luma is 307,200 bytes and the
  // total 460,800.
  ASSERT_GE(bytes.size(), luma * 3 / 2);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + luma, [](uint8_t b) { return b == 16; }));
  EXPECT_TRUE(std::all_of(bytes.begin() + luma, bytes.begin() + luma * 3 / 2,
                          [](uint8_t b) { return b == 128; }));
}

// Fills luma and chroma with 0xAB, a value that is neither black luma (16) nor neutral chroma
// (128), so any byte a later clear misses shows up in ExpectBlack.
void Dirty(OverlayRenderer& renderer) {
  uint32_t w, h;
  int32_t pitch;
  uint8_t* address;
  ASSERT_TRUE(renderer.LockSurface(renderer.OverlaySurface(), w, h, pitch, address));
  std::memset(address, 0xAB, size_t(pitch) * h * 3 / 2);
  renderer.UnlockSurface(renderer.OverlaySurface());
}

TEST_F(RendererFixture, InitializeMakesABlackHiddenOverlay) {
  // Dirty surface memory first, so the clear is seen to happen.
  {
    // The inner scope destroys this renderer before the fixture's own one sets up on the same
    // driver, so the two never hold surfaces at once.
    OverlayRenderer first(&driver);
    ASSERT_TRUE(first.Initialize(TestWindow(), 640, 480));
    Dirty(first);
  }
  ASSERT_TRUE(renderer.Initialize(TestWindow(), 640, 480));
  EXPECT_TRUE(renderer.IsReady());
  EXPECT_EQ(driver.CooperationWindow(), TestWindow());
  const OverlayState overlay = driver.Overlay();
  ASSERT_TRUE(overlay.exists);
  EXPECT_EQ(overlay.width, 640u);
  EXPECT_EQ(overlay.height, 480u);
  EXPECT_FALSE(overlay.placed);
  EXPECT_FALSE(overlay.shown);
  ExpectBlack(driver.OverlayBytes(), 640, 480);
  EXPECT_EQ(driver.OutstandingLocks(), 0);
}

// Every way the overlay is made or cleared leaves it black, whatever it held before.
TEST_F(RendererFixture, ANewSizeAndAClearMakeTheOverlayBlack) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below cannot capture; the renderer is handed in
    // instead.
    void (*act)(OverlayRenderer&);
    uint32_t width;
    uint32_t height;
  };
  const Case cases[] = {
      {"resize to a new size", [](OverlayRenderer& r) { r.ResizeOverlay(352, 240); }, 352, 240},
      {"clear at the same size", [](OverlayRenderer& r) { r.ClearOverlay(); }, 640, 480},
      {"resize to the same size, then clear",
       [](OverlayRenderer& r) {
         r.ResizeOverlay(640, 480);
         r.ClearOverlay();
       },
       640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Initializing again in each pass brings the overlay back to 640 × 480, since the first case
    // leaves it at 352 × 240.
    ASSERT_TRUE(renderer.Initialize(TestWindow(), 640, 480));
    Dirty(renderer);
    c.act(renderer);
    ExpectBlack(driver.OverlayBytes(), c.width, c.height);
    EXPECT_EQ(driver.OutstandingLocks(), 0);
  }
}

TEST_F(RendererFixture, MoveAndShowPlaceTheOverlayWithoutScaling) {
  ASSERT_TRUE(renderer.Initialize(TestWindow(), 640, 480));
  renderer.MoveOverlay(100, 50);
  OverlayState overlay = driver.Overlay();
  EXPECT_TRUE(overlay.placed);
  EXPECT_FALSE(overlay.shown);  // placed before it was ever shown: stays hidden
  EXPECT_EQ(overlay.destination.left, 100);
  EXPECT_EQ(overlay.destination.top, 50);
  // Right and bottom are position plus overlay size: 100 + 640 = 740 and 50 + 480 = 530. The
  // source rectangle has the same size, hence no scaling.
  EXPECT_EQ(overlay.destination.right, 740);
  EXPECT_EQ(overlay.destination.bottom, 530);
  EXPECT_EQ(overlay.source.right, 640);
  EXPECT_EQ(overlay.source.bottom, 480);

  renderer.ShowOverlay(false);
  EXPECT_EQ(renderer.OverlayFlags(), OverlayRenderer::HideFlag);
  EXPECT_FALSE(driver.Overlay().shown);
  renderer.ShowOverlay(true);
  EXPECT_EQ(renderer.OverlayFlags(), OverlayRenderer::ShowFlag);
  overlay = driver.Overlay();
  EXPECT_TRUE(overlay.shown);
  EXPECT_EQ(overlay.destination.left, 100);  // showing keeps the stored position
}

TEST_F(RendererFixture, ResizeReplacesTheOverlayOnlyForANewSize) {
  ASSERT_TRUE(renderer.Initialize(TestWindow(), 640, 480));
  renderer.MoveOverlay(10, 20);
  renderer.ResizeOverlay(640, 480);
  EXPECT_EQ(driver.OverlaysCreated(), 1u);

  renderer.ResizeOverlay(352, 240);
  EXPECT_EQ(driver.OverlaysCreated(), 2u);
  EXPECT_TRUE(renderer.IsReady());
  EXPECT_EQ(renderer.Width(), 352u);
  EXPECT_EQ(renderer.Height(), 240u);
  const OverlayState overlay = driver.Overlay();
  EXPECT_EQ(overlay.width, 352u);
  // ShowOverlay is not called in this test: a resize to a new size itself shows the new overlay,
  // at the position stored by MoveOverlay.
  EXPECT_TRUE(overlay.shown);
  EXPECT_EQ(overlay.destination.left, 10);
  EXPECT_EQ(overlay.destination.right, 10 + 352);
  EXPECT_EQ(overlay.destination.bottom, 20 + 240);
  // The old overlay and primary were given back: primary + overlay remain.
  EXPECT_EQ(driver.LiveSurfaces(), 2u);
}

TEST_F(RendererFixture, FrameSurfacesAreRefusedForZeroSizes) {
  ASSERT_TRUE(renderer.Initialize(TestWindow(), 640, 480));
  Surface surface = nullptr;
  EXPECT_FALSE(renderer.CreateFrameSurface(352, 0, surface));
  EXPECT_FALSE(renderer.CreateFrameSurface(0, 240, surface));
  EXPECT_EQ(surface, nullptr);
  EXPECT_EQ(driver.LiveOffscreenSurfaces(), 0u);
  ASSERT_TRUE(renderer.CreateFrameSurface(352, 240, surface));
  EXPECT_EQ(driver.LiveOffscreenSurfaces(), 1u);
  renderer.ReleaseFrameSurface(surface);
  EXPECT_EQ(driver.LiveOffscreenSurfaces(), 0u);
}

TEST_F(RendererFixture, PresentFrameSurfaceCopiesToTheTopLeftAndPlacesAgain) {
  ASSERT_TRUE(renderer.Initialize(TestWindow(), 640, 480));
  Surface frame = nullptr;
  ASSERT_TRUE(renderer.CreateFrameSurface(352, 240, frame));
  uint32_t w, h;
  int32_t pitch;
  uint8_t* address;
  ASSERT_TRUE(renderer.LockSurface(frame, w, h, pitch, address));
  EXPECT_EQ(w, 352u);
  EXPECT_EQ(h, 240u);
  std::memset(address, 0x50, size_t(pitch) * h);                  // luma
  // Both chroma planes in one fill: each has 240 / 2 rows of pitch / 2 bytes, together pitch × 240
  // / 2.
  std::memset(address + size_t(pitch) * h, 0x60, size_t(pitch) * h / 2);  // chroma
  renderer.UnlockSurface(frame);

  EXPECT_FALSE(renderer.PresentFrameSurface(0, 240, frame));
  EXPECT_EQ(driver.Blits(), 0u);
  // Taken as a baseline, so that only the placement made by the successful present is counted.
  const uint32_t updates = driver.OverlayUpdates();
  ASSERT_TRUE(renderer.PresentFrameSurface(352, 240, frame));
  EXPECT_EQ(driver.OverlayUpdates(), updates + 1);

  const std::vector<uint8_t> overlay = driver.OverlayBytes();
  const size_t p = size_t(driver.Overlay().pitch);
  EXPECT_EQ(overlay[0], 0x50);
  EXPECT_EQ(overlay[239 * p + 351], 0x50);
  EXPECT_EQ(overlay[239 * p + 352], 16);  // right of the picture
  EXPECT_EQ(overlay[240 * p], 16);       // below it
  // V follows 480 luma rows and U follows V's 240 rows of p / 2. With p = 640, v = 307,200 and u =
  // 307,200 + 320 × 240 = 384,000.
  const size_t v = 480 * p;
  const size_t u = v + (p / 2) * 480 / 2;
  // The 352 × 240 picture covers 176 × 120 chroma samples, so row 119, column 175 is its last one;
  // column 176 and row 120 must still hold the black overlay's 128.
  EXPECT_EQ(overlay[v + 119 * (p / 2) + 175], 0x60);
  EXPECT_EQ(overlay[v + 119 * (p / 2) + 176], 128);
  EXPECT_EQ(overlay[u + 119 * (p / 2) + 175], 0x60);
  EXPECT_EQ(overlay[u + 120 * (p / 2)], 128);
  renderer.ReleaseFrameSurface(frame);
}

// Without overlay support set-up gives false, and the renderer stays unusable.
struct NoOverlayFixture : RendererFixture {
  NoOverlayFixture() : RendererFixture(MemoryDriverOptions{.has_overlay = false}) {}
};

TEST_F(NoOverlayFixture, EveryOperationDoesNothingAndResizeThrows) {
  // Missing overlay support is reported as false, unlike a failing capabilities query, which
  // throws.
  EXPECT_FALSE(renderer.Initialize(TestWindow(), 640, 480));
  EXPECT_FALSE(renderer.IsReady());
  renderer.MoveOverlay(1, 2);
  renderer.ShowOverlay(true);
  EXPECT_EQ(driver.OverlayUpdates(), 0u);
  EXPECT_EQ(renderer.OverlayFlags(), 0u);
  Surface surface = nullptr;
  EXPECT_FALSE(renderer.CreateFrameSurface(320, 240, surface));
  uint32_t w, h;
  int32_t pitch;
  uint8_t* address;
  EXPECT_FALSE(renderer.LockSurface(renderer.OverlaySurface(), w, h, pitch, address));
  try {
    renderer.ResizeOverlay(352, 240);
    // Reached only if the resize returns normally; FAIL records the failure and leaves the test.
    FAIL() << "no exception";
  } catch (const char* text) {
    EXPECT_STREQ(text, "DirectXが初期化されていません");
  }
  EXPECT_EQ(driver.LiveSurfaces(), 0u);
}

TEST(OverlayRendererFailures, EachTriggerThrowsItsText) {
  struct Case {
    const char* name;
    MemoryDriverOptions options;
    const char* text;
    size_t live_surfaces_after;
  };
  // Each row sets one option and leaves the others at their defaults, so set-up fails at that step
  // alone. The last row reaches the overlay failure through exhausted surface memory and expects
  // the same text.
  const Case cases[] = {
      {"device", {.fail_open_device = true}, "DirectDrawCreateに失敗しました", 0},
      {"interface", {.fail_open_interface = true}, "IID_IDirectDraw2の取得に失敗しました", 0},
      {"capabilities", {.fail_capabilities = true}, "GetCapsの呼び出しに失敗しました", 0},
      {"cooperation", {.fail_cooperation = true}, "協調レベルの設定に失敗しました", 0},
      {"primary", {.fail_primary = true}, "プライマリサーフェイスの作成に失敗しました", 0},
      {"overlay", {.fail_overlay = true}, "オーバーレイサーフェスの作成に失敗しました", 0},
      {"no room for the overlay", {.surface_memory = 0}, "オーバーレイサーフェスの作成に失敗しました", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisplayDriver driver(c.options);
    OverlayRenderer renderer(&driver);
    // Stays empty when nothing is thrown, so the comparison below fails for that row and the loop
    // goes on. Being a std::string, it compares characters, not pointers.
    std::string thrown;
    try {
      renderer.Initialize(TestWindow(), 640, 480);
    } catch (const char* text) {
      thrown = text;
    }
    EXPECT_EQ(thrown, c.text);
    EXPECT_FALSE(renderer.IsReady());
    EXPECT_EQ(driver.LiveSurfaces(), c.live_surfaces_after);
    // A failed set-up leaves nothing to place.
    renderer.MoveOverlay(5, 5);
    EXPECT_EQ(driver.OverlayUpdates(), 0u);
  }
}

TEST_F(RendererFixture, AFailedResizeLeavesTheRendererNotReadyWithoutSurfaces) {
  ASSERT_TRUE(renderer.Initialize(TestWindow(), 640, 480));
  // Set only after a successful Initialize, so the failure strikes while the resize is replacing a
  // working overlay.
  driver.SetOptions({.fail_overlay = true});
  try {
    renderer.ResizeOverlay(352, 240);
    FAIL() << "no exception";
  } catch (const char* text) {
    EXPECT_STREQ(text, "オーバーレイサーフェスの作成に失敗しました");
  }
  EXPECT_FALSE(renderer.IsReady());
  EXPECT_EQ(driver.LiveSurfaces(), 0u);
  // The old overlay is not kept as a fallback: the handle is null, moving and showing reach no
  // driver update, and another resize throws.
  EXPECT_EQ(renderer.OverlaySurface(), nullptr);
  renderer.MoveOverlay(1, 1);
  renderer.ShowOverlay(true);
  EXPECT_EQ(driver.OverlayUpdates(), 0u);
  EXPECT_THROW(renderer.ResizeOverlay(320, 240), const char*);
}

TEST_F(RendererFixture, LockAndBlitFailuresGiveFalse) {
  ASSERT_TRUE(renderer.Initialize(TestWindow(), 640, 480));
  Surface frame = nullptr;
  ASSERT_TRUE(renderer.CreateFrameSurface(320, 240, frame));
  driver.SetOptions({.fail_lock = true, .fail_blit = true});
  // The sevens are markers: a failed lock must leave the caller's variables as they were.
  uint32_t w = 7, h = 7;
  int32_t pitch = 7;
  uint8_t* address = nullptr;
  EXPECT_FALSE(renderer.LockSurface(frame, w, h, pitch, address));
  EXPECT_EQ(w, 7u);  // nothing reported on failure
  EXPECT_EQ(address, nullptr);
  EXPECT_FALSE(renderer.PresentFrameSurface(320, 240, frame));
  renderer.ReleaseFrameSurface(frame);
}

TEST(OverlayRendererLifetime, ReleaseGivesEverythingBackAndInitializeTwiceDoesNotLeak) {
  MemoryDisplayDriver driver;
  {
    OverlayRenderer renderer(&driver);
    ASSERT_TRUE(renderer.Initialize(TestWindow(), 640, 480));
    ASSERT_TRUE(renderer.Initialize(TestWindow(), 320, 240));
    // One primary and one overlay: the second Initialize gave back the pair made by the first.
    EXPECT_EQ(driver.LiveSurfaces(), 2u);
    EXPECT_EQ(driver.Overlay().width, 320u);
  }
  EXPECT_EQ(driver.LiveSurfaces(), 0u);
  EXPECT_FALSE(driver.DeviceOpen());
}

TEST(MemoryDisplayDriver, WiderPitchAndSurfaceMemoryLimit) {
  // The limit counts surfaces, not bytes, and the primary takes no room: overlay and one frame use
  // up the 2.
  MemoryDisplayDriver driver({.surface_memory = 2, .extra_pitch = 31});
  OverlayRenderer renderer(&driver);
  ASSERT_TRUE(renderer.Initialize(TestWindow(), 640, 480));
  // Pitches are even, so the extra 31 comes out as 32: 640 + 31 = 671 becomes 672, and for the
  // frame below 351 becomes 352.
  EXPECT_EQ(driver.Overlay().pitch, 640 + 32);
  Surface first = nullptr, second = nullptr;
  ASSERT_TRUE(renderer.CreateFrameSurface(320, 240, first));
  EXPECT_FALSE(renderer.CreateFrameSurface(320, 240, second));  // overlay + one frame fill it
  EXPECT_EQ(driver.Describe(first).pitch, 320 + 32);
  renderer.ReleaseFrameSurface(first);
  EXPECT_TRUE(renderer.CreateFrameSurface(320, 240, second));
  renderer.ReleaseFrameSurface(second);
}

}  // namespace
}  // namespace kelmira
