// The surface rules both display drivers share (the surface store): which sizes they make,
// the pitch of odd widths, and what a blit copies for odd widths and heights. Every case
// runs through each driver built into this test, so the memory driver's tests describe the
// GTK driver too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/memory_display_driver.h"
#ifdef KELMIRA_TEST_GTK_DRIVER
#include <gtk/gtk.h>

#include "output/gtk_display_driver.h"
#endif

namespace kelmira {
namespace {

struct DriverUnderTest {
  const char* name;
  std::function<std::unique_ptr<DisplayDriver>()> make;
};

std::vector<DriverUnderTest> Drivers() {
  std::vector<DriverUnderTest> drivers;
  drivers.push_back({"memory", [] { return std::make_unique<MemoryDisplayDriver>(); }});
#ifdef KELMIRA_TEST_GTK_DRIVER
  drivers.push_back({"gtk", [] {
                       static GtkWidget* const area = [] {
                         GtkWidget* widget = gtk_drawing_area_new();
                         g_object_ref_sink(widget);  // kept for the whole test
                         return widget;
                       }();
                       return std::make_unique<GtkDisplayDriver>(area);
                     }});
#endif
  return drivers;
}

// An open device with overlay support.
std::unique_ptr<DisplayDriver> OpenDriver(const DriverUnderTest& under_test) {
  std::unique_ptr<DisplayDriver> driver = under_test.make();
  if (!driver->OpenDevice() || !driver->OpenInterface()) return nullptr;
  bool has_overlay = false;
  if (!driver->GetCapabilities(has_overlay) || !has_overlay) return nullptr;
  return driver;
}

std::string Describe(const DriverUnderTest& under_test, uint32_t width, uint32_t height) {
  return std::string(under_test.name) + " " + std::to_string(width) + "x" +
         std::to_string(height);
}

// Plane offsets by the player's YV12 rule, written out here rather than taken from the
// code under test: chroma planes of (height + 1) / 2 rows at pitch / 2.
size_t ChromaPlaneBytes(const SurfaceLock& lock) {
  return size_t(lock.pitch / 2) * ((lock.height + 1) / 2);
}
size_t VOffset(const SurfaceLock& lock) { return size_t(lock.pitch) * lock.height; }
size_t UOffset(const SurfaceLock& lock) { return VOffset(lock) + ChromaPlaneBytes(lock); }
size_t EndOffset(const SurfaceLock& lock) { return UOffset(lock) + ChromaPlaneBytes(lock); }

TEST(DisplayDriverSurfaces, BothDriversMakeTheSameSizesWithAnEvenPitch) {
  struct Case {
    uint32_t width;
    uint32_t height;
    bool made;
  };
  const Case cases[] = {
      {1, 1, true},     {35, 21, true},   {2, 3, true},      {8192, 1, true},
      {1, 8192, true},  {8193, 1, false}, {1, 8193, false},  {0, 16, false},
      {16, 0, false},
  };
  for (const DriverUnderTest& under_test : Drivers()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(Describe(under_test, c.width, c.height));
      std::unique_ptr<DisplayDriver> driver = OpenDriver(under_test);
      ASSERT_NE(driver, nullptr);
      DisplaySurface* const surface = driver->CreateOffscreenSurface(c.width, c.height);
      ASSERT_EQ(surface != nullptr, c.made);
      if (!surface) continue;
      SurfaceLock lock;
      ASSERT_TRUE(driver->Lock(surface, lock));
      EXPECT_EQ(lock.width, c.width);
      EXPECT_EQ(lock.height, c.height);
      // Even, so that the chroma pitch is exactly half and a chroma row of (width + 1) / 2
      // samples fits in it.
      EXPECT_EQ(lock.pitch % 2, 0);
      EXPECT_GE(uint32_t(lock.pitch), c.width);
      // A clear of the whole surface (the renderer's) and the last chroma sample of each
      // plane lie inside it; the sanitizer build checks the far ends.
      std::memset(lock.address, 0x5A, size_t(lock.pitch) * lock.height * 3 / 2);
      std::memset(lock.address, 0x5A, EndOffset(lock));
      const size_t last_chroma_row = (c.height + 1) / 2 - 1;
      lock.address[UOffset(lock) + last_chroma_row * (lock.pitch / 2) + (c.width - 1) / 2] = 1;
      driver->Unlock(surface);
      driver->ReleaseSurface(surface);
    }
  }
}

TEST(DisplayDriverSurfaces, BlitCopiesTheRectangleAndHalfItsSizeRoundedUpInChromaForOddSizes) {
  struct Case {
    uint32_t to_width, to_height;      // destination surface
    uint32_t from_width, from_height;  // source surface
    uint32_t width, height;            // the rectangle
    bool copied;
  };
  const Case cases[] = {
      {35, 25, 37, 23, 35, 23, true},   // as large as both allow, odd both ways
      {35, 25, 37, 23, 33, 21, true},
      {35, 25, 37, 23, 1, 1, true},     // one sample of each plane
      {35, 25, 37, 23, 3, 2, true},
      {35, 25, 37, 23, 36, 5, false},   // wider than the destination
      {35, 25, 37, 23, 5, 24, false},   // taller than the source
      {35, 25, 37, 23, 0, 5, false},
      {64, 48, 64, 48, 64, 48, true},   // even sizes: the whole surface
  };
  for (const DriverUnderTest& under_test : Drivers()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(Describe(under_test, c.width, c.height));
      std::unique_ptr<DisplayDriver> driver = OpenDriver(under_test);
      ASSERT_NE(driver, nullptr);
      DisplaySurface* const primary = driver->CreatePrimarySurface();
      DisplaySurface* const to = driver->CreateOverlaySurface(c.to_width, c.to_height);
      DisplaySurface* const from = driver->CreateOffscreenSurface(c.from_width, c.from_height);
      ASSERT_NE(to, nullptr);
      ASSERT_NE(from, nullptr);
      SurfaceLock to_lock;
      SurfaceLock from_lock;
      ASSERT_TRUE(driver->Lock(to, to_lock));
      ASSERT_TRUE(driver->Lock(from, from_lock));
      const size_t to_size = EndOffset(to_lock);
      const size_t from_size = EndOffset(from_lock);
      std::memset(to_lock.address, 0xEE, to_size);
      for (size_t i = 0; i < from_size; ++i) from_lock.address[i] = uint8_t(i * 7 + 1);
      const std::vector<uint8_t> source(from_lock.address, from_lock.address + from_size);
      driver->Unlock(to);
      driver->Unlock(from);

      ASSERT_EQ(driver->Blit(to, from, c.width, c.height), c.copied);

      ASSERT_TRUE(driver->Lock(to, to_lock));
      const uint8_t* const after = to_lock.address;
      const size_t to_pitch = size_t(to_lock.pitch);
      const size_t from_pitch = size_t(from_lock.pitch);
      size_t wrong = 0;
      for (uint32_t row = 0; row < c.to_height; ++row) {
        for (uint32_t column = 0; column < c.to_width; ++column) {
          const bool inside = c.copied && row < c.height && column < c.width;
          const uint8_t expected = inside ? source[row * from_pitch + column] : 0xEE;
          wrong += after[row * to_pitch + column] != expected;
        }
      }
      const size_t to_planes[] = {VOffset(to_lock), UOffset(to_lock)};
      const size_t from_planes[] = {VOffset(from_lock), UOffset(from_lock)};
      for (int plane = 0; plane < 2; ++plane) {
        for (uint32_t row = 0; row < (c.to_height + 1) / 2; ++row) {
          for (uint32_t column = 0; column < to_pitch / 2; ++column) {
            const bool inside =
                c.copied && row < (c.height + 1) / 2 && column < (c.width + 1) / 2;
            const uint8_t expected =
                inside ? source[from_planes[plane] + row * (from_pitch / 2) + column] : 0xEE;
            wrong += after[to_planes[plane] + row * (to_pitch / 2) + column] != expected;
          }
        }
      }
      driver->Unlock(to);
      EXPECT_EQ(wrong, 0u);
      driver->ReleaseSurface(from);
      driver->ReleaseSurface(to);
      driver->ReleaseSurface(primary);
    }
  }
}

#ifdef KELMIRA_TEST_GTK_DRIVER
// Runs what the GTK main loop has pending (the driver's repaint); whether there was any.
bool RanPendingRepaint() {
  bool ran = false;
  while (g_main_context_iteration(nullptr, FALSE)) ran = true;
  return ran;
}

// The GTK driver repaints for a change of what the overlay shows and for nothing else: the
// presenter places the overlay again after every picture, and a repaint for a placement
// that moved nothing would paint the same picture a second time.
TEST(GtkDisplayDriverRepaints, ComeForEveryChangeOfTheOverlayAndNotForAPlacementThatKeepsIt) {
  std::unique_ptr<DisplayDriver> driver = OpenDriver(Drivers().back());
  ASSERT_NE(driver, nullptr);
  DisplaySurface* const primary = driver->CreatePrimarySurface();
  DisplaySurface* const overlay = driver->CreateOverlaySurface(64, 48);
  DisplaySurface* const frame = driver->CreateOffscreenSurface(64, 48);
  ASSERT_NE(overlay, nullptr);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(RanPendingRepaint()) << "a new overlay";
  const SurfaceRect source{0, 0, 64, 48};
  const SurfaceRect destination{10, 20, 74, 68};
  driver->UpdateOverlay(overlay, source, primary, destination, true);
  EXPECT_TRUE(RanPendingRepaint()) << "the first placement";

  struct Case {
    const char* change;
    std::function<void()> make;
    bool repaints;
  };
  const Case cases[] = {
      {"the same placement", [&] { driver->UpdateOverlay(overlay, source, primary, destination, true); },
       false},
      {"a move", [&] { driver->UpdateOverlay(overlay, source, primary, {11, 20, 75, 68}, true); }, true},
      {"back", [&] { driver->UpdateOverlay(overlay, source, primary, destination, true); }, true},
      {"a smaller source", [&] { driver->UpdateOverlay(overlay, {0, 0, 32, 48}, primary, destination, true); },
       true},
      {"hidden", [&] { driver->UpdateOverlay(overlay, {0, 0, 32, 48}, primary, destination, false); }, true},
      {"hidden again", [&] { driver->UpdateOverlay(overlay, {0, 0, 32, 48}, primary, destination, false); },
       false},
      {"a picture copied in", [&] { ASSERT_TRUE(driver->Blit(overlay, frame, 64, 48)); }, true},
      {"a lock", [&] { SurfaceLock lock; ASSERT_TRUE(driver->Lock(overlay, lock)); }, false},
      {"its unlock", [&] { driver->Unlock(overlay); }, true},
      {"a placement on another primary", [&] { driver->UpdateOverlay(overlay, source, frame, destination, true); },
       false},
  };
  for (const Case& c : cases) {
    c.make();
    EXPECT_EQ(RanPendingRepaint(), c.repaints) << c.change;
  }
  driver->ReleaseSurface(frame);
  driver->ReleaseSurface(overlay);
  EXPECT_TRUE(RanPendingRepaint()) << "the overlay released";
  driver->ReleaseSurface(primary);
}
#endif

}  // namespace
}  // namespace kelmira

#ifdef KELMIRA_TEST_GTK_DRIVER
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The GTK driver needs a widget, and a widget needs a display.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display for the GTK driver\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
#endif
