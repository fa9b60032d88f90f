// The converter's 24-bit and 16-bit outputs against its 32-bit output.
#include "output/yuv_to_rgb_formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace kelmira {
namespace {

// Of every channel value, the packed one is the nearest the format can show: no other
// step of 2^bits - 1 lies closer once widened back to 8 bits.
TEST(YuvToRgbFormatsTest, ChannelsRoundToTheNearestStep) {
  struct Channel {
    const char* name;
    RgbFormat format;
    int shift, bits;
    uint32_t (*place)(uint32_t value);
  };
  const Channel channels[] = {
      {"565 red", RgbFormat::Rgb565, 11, 5, [](uint32_t v) { return v << 16; }},
      {"565 green", RgbFormat::Rgb565, 5, 6, [](uint32_t v) { return v << 8; }},
      {"565 blue", RgbFormat::Rgb565, 0, 5, [](uint32_t v) { return v; }},
      {"1555 red", RgbFormat::Xrgb1555, 10, 5, [](uint32_t v) { return v << 16; }},
      {"1555 green", RgbFormat::Xrgb1555, 5, 5, [](uint32_t v) { return v << 8; }},
      {"1555 blue", RgbFormat::Xrgb1555, 0, 5, [](uint32_t v) { return v; }},
  };
  for (const Channel& channel : channels) {
    SCOPED_TRACE(channel.name);
    const uint32_t top = (1u << channel.bits) - 1;
    for (uint32_t value = 0; value < 256; ++value) {
      const uint32_t packed = PackPixel(0xFF000000u | channel.place(value), channel.format);
      ASSERT_EQ(packed & ~(top << channel.shift), 0u) << "other channels set at " << value;
      const uint32_t step = packed >> channel.shift & top;
      const double error = std::fabs(step * 255.0 / top - value);
      for (uint32_t other = 0; other <= top; ++other) {
        ASSERT_LE(error, std::fabs(other * 255.0 / top - value) + 1e-9)
            << value << " packed to " << step << ", but " << other << " is nearer";
      }
    }
  }
  EXPECT_EQ(PackPixel(0xFFFFFFFF, RgbFormat::Rgb565), 0xFFFFu);
  EXPECT_EQ(PackPixel(0xFFFFFFFF, RgbFormat::Xrgb1555), 0x7FFFu);
  EXPECT_EQ(PackPixel(0xFFFF0000, RgbFormat::Rgb565), 0xF800u);
  EXPECT_EQ(PackPixel(0xFF123456, RgbFormat::Rgb888), 0x123456u);
}

TEST(YuvToRgbFormatsTest, FormatsFromMasks) {
  EXPECT_EQ(RgbFormatFromMasks(32, 0xFF0000, 0xFF00, 0xFF), RgbFormat::Xrgb8888);
  EXPECT_EQ(RgbFormatFromMasks(24, 0xFF0000, 0xFF00, 0xFF), RgbFormat::Rgb888);
  EXPECT_EQ(RgbFormatFromMasks(16, 0xF800, 0x7E0, 0x1F), RgbFormat::Rgb565);
  EXPECT_EQ(RgbFormatFromMasks(16, 0x7C00, 0x3E0, 0x1F), RgbFormat::Xrgb1555);
  // Blue first, a palette, ten bits a channel: none of ours.
  EXPECT_EQ(RgbFormatFromMasks(32, 0xFF, 0xFF00, 0xFF0000), std::nullopt);
  EXPECT_EQ(RgbFormatFromMasks(8, 0, 0, 0), std::nullopt);
  EXPECT_EQ(RgbFormatFromMasks(32, 0x3FF00000, 0xFFC00, 0x3FF), std::nullopt);
}

// Random pictures of odd sizes, wider than one of the converter's chunks, into rows of odd
// pitch at an odd address: each pixel is the 32-bit output's packed, and not one byte
// outside the width × height pixels is written.
TEST(YuvToRgbFormatsTest, EachFormatPacksThe32BitPicture) {
  struct Size {
    uint32_t width, height;
    int32_t extra_pitch;  // bytes beyond the row's pixels
  };
  const Size sizes[] = {{1, 1, 0}, {3, 2, 1}, {257, 3, 5}, {426, 5, 3}, {720, 4, 0}};
  const RgbFormat formats[] = {RgbFormat::Xrgb8888, RgbFormat::Rgb888, RgbFormat::Rgb565,
                               RgbFormat::Xrgb1555};
  std::mt19937 random(19);
  constexpr uint8_t Guard = 0xA5;
  constexpr size_t Margin = 37;
  for (const Size& size : sizes) {
    const uint32_t chroma_width = (size.width + 1) / 2;
    const uint32_t chroma_height = (size.height + 1) / 2;
    std::vector<uint8_t> y(size_t{size.width} * size.height);
    std::vector<uint8_t> cb(size_t{chroma_width} * chroma_height);
    std::vector<uint8_t> cr(cb.size());
    for (auto* plane : {&y, &cb, &cr}) {
      for (uint8_t& sample : *plane) sample = static_cast<uint8_t>(random());
    }
    const Yuv420View view{y.data(), cb.data(), cr.data(), size.width, size.height,
                          int32_t(size.width), int32_t(chroma_width)};
    std::vector<uint32_t> reference(size_t{size.width} * size.height);
    ConvertYuv420ToRgb(view, reference.data(), int32_t(size.width * 4));

    for (const RgbFormat format : formats) {
      const uint32_t bytes = BytesPerPixel(format);
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << ", " << bytes * 8
                                      << " bits, format " << int(format));
      const int32_t pitch = int32_t(size.width * bytes) + size.extra_pitch;
      std::vector<uint8_t> out(2 * Margin + size_t(pitch) * size.height, Guard);
      uint8_t* const first = out.data() + Margin;  // odd: no alignment is assumed
      ConvertYuv420ToFormat(view, format, first, pitch);
      for (size_t i = 0; i < out.size(); ++i) {
        const ptrdiff_t offset = ptrdiff_t(i) - ptrdiff_t(Margin);
        const bool inside = offset >= 0 && offset / pitch < ptrdiff_t(size.height) &&
                            offset % pitch < ptrdiff_t(size.width * bytes);
        if (!inside) {
          ASSERT_EQ(out[i], Guard) << "written outside the pixels at " << offset;
        }
      }
      for (uint32_t row = 0; row < size.height; ++row) {
        for (uint32_t column = 0; column < size.width; ++column) {
          uint32_t got = 0;
          std::memcpy(&got, first + size_t(row) * pitch + size_t(column) * bytes, bytes);
          ASSERT_EQ(got, PackPixel(reference[size_t(row) * size.width + column], format))
              << "pixel " << column << "," << row;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelmira
