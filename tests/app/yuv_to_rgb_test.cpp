// The BT.601 studio-range converter against a floating-point rendering of the matrix.
#include "output/yuv_to_rgb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace kelmira {
namespace {

// Plain ints, so that differences between two colours can go below zero.
struct Rgb {
  int r, g, b;
};

int ClampRound(double value) {
  return static_cast<int>(std::lround(std::fmin(255.0, std::fmax(0.0, value))));
}

// Widens luma from 219 steps and chroma from 224 to 255, then applies the matrix. For (81, 90,
// 240) luma is 75.7, u is -43.3 and v is 127.5, which gives red 254.4, green -0.5 and blue -1.0,
// so {254, 0, 0} after clamping.
Rgb Reference(int y, int cb, int cr) {
  const double luma = (y - 16) * 255.0 / 219.0;
  const double u = (cb - 128) * 255.0 / 224.0;
  const double v = (cr - 128) * 255.0 / 224.0;
  return {ClampRound(luma + 1.402 * v), ClampRound(luma - 0.344136 * u - 0.714136 * v),
          ClampRound(luma + 1.772 * u)};
}

Rgb Split(uint32_t pixel) {
  return {static_cast<int>(pixel >> 16 & 0xFF), static_cast<int>(pixel >> 8 & 0xFF),
          static_cast<int>(pixel & 0xFF)};
}

TEST(YuvToRgbTest, KnownColours) {
  struct Case {
    const char* name;
    uint8_t y, cb, cr;
    Rgb expected;
  };
  // The studio-range corners and the 100% colour bars of BT.601.
  const Case cases[] = {
      {"black", 16, 128, 128, {0, 0, 0}},      {"white", 235, 128, 128, {255, 255, 255}},
      {"below black", 0, 128, 128, {0, 0, 0}}, {"above white", 255, 128, 128, {255, 255, 255}},
      {"red", 81, 90, 240, {255, 0, 0}},       {"green", 145, 54, 34, {0, 255, 0}},
      {"blue", 41, 240, 110, {0, 0, 255}},     {"yellow", 210, 16, 146, {255, 255, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t pixel = ConvertSampleToRgb(c.y, c.cb, c.cr);
    const Rgb got = Split(pixel);
    EXPECT_EQ(pixel >> 24, 0xFFu);
    // The bars' samples are themselves rounded to whole bytes, so even the exact matrix misses the
    // pure colour slightly: red comes to 254, not 255.
    EXPECT_NEAR(got.r, c.expected.r, 2);
    EXPECT_NEAR(got.g, c.expected.g, 2);
    EXPECT_NEAR(got.b, c.expected.b, 2);
  }
}

// Runs through all 16,777,216 sample triples and keeps only the largest channel error, so a
// failure shows how far off the converter is but not for which sample.
TEST(YuvToRgbTest, EverySampleWithinOneOfTheMatrix) {
  int worst = 0;
  for (int y = 0; y < 256; ++y) {
    for (int cb = 0; cb < 256; ++cb) {
      for (int cr = 0; cr < 256; ++cr) {
        const Rgb got = Split(ConvertSampleToRgb(y, cb, cr));
        const Rgb want = Reference(y, cb, cr);
        worst = std::max({worst, std::abs(got.r - want.r), std::abs(got.g - want.g),
                          std::abs(got.b - want.b)});
      }
    }
  }
  EXPECT_LE(worst, 1);
}

// Pictures with odd sizes and wide pitches: every output pixel is its samples' colour, with
// chroma (x / 2, y / 2), and nothing outside the width × height pixels is written. The
// planes are allocated to their exact sizes so that an over-read shows under ASan.
TEST(YuvToRgbTest, PictureUsesItsChromaAndStaysInside) {
  // The RGB pitch counts pixels here, while the converter takes bytes, hence the factor of 4 in
  // the call.
  struct Case {
    uint32_t width, height;
    int32_t luma_pitch, chroma_pitch, rgb_pitch_pixels;
  };
  const Case cases[] = {{1, 1, 1, 1, 1},     {2, 2, 2, 1, 2},      {7, 5, 9, 5, 8},
                        {16, 16, 16, 8, 16}, {33, 17, 48, 24, 40}, {352, 240, 352, 176, 352}};
  std::mt19937 random(7);
  // Converted pixels have 0xFF in the top byte, so none can be mistaken for this value.
  constexpr uint32_t Guard = 0xDEADBEEF;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const uint32_t chroma_width = (c.width + 1) / 2;
    const uint32_t chroma_height = (c.height + 1) / 2;
    // The last row has no padding: 7×5 with pitch 9 takes 4 * 9 + 7 = 43 bytes, and its 4×3 chroma
    // with pitch 5 takes 14.
    std::vector<uint8_t> y((c.height - 1) * c.luma_pitch + c.width);
    std::vector<uint8_t> cb((chroma_height - 1) * c.chroma_pitch + chroma_width);
    std::vector<uint8_t> cr(cb.size());
    for (auto* plane : {&y, &cb, &cr}) {
      for (uint8_t& sample : *plane) sample = static_cast<uint8_t>(random());
    }
    std::vector<uint32_t> rgb((c.height + 2) * c.rgb_pitch_pixels + 2, Guard);
    // Leaves one row and one pixel of guard before the picture, and at least as much after it.
    uint32_t* const first = rgb.data() + c.rgb_pitch_pixels + 1;
    const Yuv420View view{y.data(), cb.data(), cr.data(), c.width, c.height, c.luma_pitch,
                          c.chroma_pitch};
    ConvertYuv420ToRgb(view, first, c.rgb_pitch_pixels * 4);

    for (size_t i = 0; i < rgb.size(); ++i) {
      const ptrdiff_t offset = static_cast<ptrdiff_t>(i) - (first - rgb.data());
      const auto pitch = static_cast<ptrdiff_t>(c.rgb_pitch_pixels);
      // The sign test is needed because division truncates toward zero: with pitch 8, offset -3
      // has remainder -3 and quotient 0, and would otherwise count as inside.
      const bool inside = offset >= 0 && offset % pitch < static_cast<ptrdiff_t>(c.width) &&
                          offset / pitch < static_cast<ptrdiff_t>(c.height);
      if (!inside) {
        ASSERT_EQ(rgb[i], Guard) << "written outside the picture at " << offset;
        continue;
      }
      const uint32_t row = offset / c.rgb_pitch_pixels;
      const uint32_t column = offset % c.rgb_pitch_pixels;
      // Two columns and two rows share a chroma sample. In the 7×5 case, column 6 of row 4 uses 2
      // * 5 + 3 = 13, the last of the 14 bytes.
      const size_t chroma = row / 2 * c.chroma_pitch + column / 2;
      ASSERT_EQ(rgb[i], ConvertSampleToRgb(y[row * c.luma_pitch + column], cb[chroma], cr[chroma]))
          << "pixel " << column << "," << row;
    }
  }
}

}  // namespace
}  // namespace kelmira
