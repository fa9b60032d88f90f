/*
 * Turns a YV12 picture into pixels of the four surface formats, using ConvertYuv420ToRgb for all
 * colour arithmetic. ConvertYuv420ToFormat passes a suitably aligned 32-bit target straight
 * through; otherwise it cuts each row into chunks, converts each chunk into a stack buffer and has
 * Pack write it out. Pack takes its 16-bit pixels from PackPixel, so single pixels and whole
 * pictures round alike.
 */
#include "output/yuv_to_rgb_formats.h"

#include <cstring>

namespace kelmira {
namespace {

// An 8-bit channel to the nearest of 2^bits - 1 steps.
template <uint32_t Bits>
constexpr uint32_t Narrow(uint32_t channel) {
  constexpr uint32_t Top = (1u << Bits) - 1;
  // Adding 127, just under half the divisor, rounds to nearest: with 5 bits, 128 gives (3968 +
  // 127) / 255 = 16 and 255 gives 31.
  return (channel * Top + 127) / 255;
}

// Columns converted at a time into a 32-bit row on the stack; even, so that every chunk
// starts on a chroma sample of its own.
constexpr uint32_t ChunkPixels = 256;

void Pack(const uint32_t* from, uint32_t count, RgbFormat format, uint8_t* to) {
  switch (format) {
    case RgbFormat::Xrgb8888:
      std::memcpy(to, from, size_t{count} * 4);
      return;
    case RgbFormat::Rgb888:
      // Writing single bytes fixes the order as blue, green, red and drops the top byte:
      // 0xFF112233 is stored as 33 22 11.
      for (uint32_t i = 0; i < count; ++i) {
        to[3 * i] = static_cast<uint8_t>(from[i]);
        to[3 * i + 1] = static_cast<uint8_t>(from[i] >> 8);
        to[3 * i + 2] = static_cast<uint8_t>(from[i] >> 16);
      }
      return;
    case RgbFormat::Rgb565:
    case RgbFormat::Xrgb1555:
      for (uint32_t i = 0; i < count; ++i) {
        const uint16_t pixel = static_cast<uint16_t>(PackPixel(from[i], format));
        std::memcpy(to + 2 * i, &pixel, 2);  // the surface's rows need not be aligned
      }
      return;
  }
}

}  // namespace

uint32_t BytesPerPixel(RgbFormat format) {
  switch (format) {
    case RgbFormat::Xrgb8888: return 4;
    case RgbFormat::Rgb888: return 3;
    case RgbFormat::Rgb565:
    case RgbFormat::Xrgb1555: return 2;
  }
  return 4;
}

std::optional<RgbFormat> RgbFormatFromMasks(uint32_t bit_count, uint32_t red_mask,
                                            uint32_t green_mask, uint32_t blue_mask) {
  struct Known {
    uint32_t bit_count, red, green, blue;
    RgbFormat format;
  };
  static constexpr Known Formats[] = {
      {32, 0xFF0000, 0xFF00, 0xFF, RgbFormat::Xrgb8888},
      {24, 0xFF0000, 0xFF00, 0xFF, RgbFormat::Rgb888},
      {16, 0xF800, 0x7E0, 0x1F, RgbFormat::Rgb565},
      {16, 0x7C00, 0x3E0, 0x1F, RgbFormat::Xrgb1555},
  };
  // Depth and all three masks must match exactly; the two 16-bit formats differ only in their
  // masks.
  for (const Known& known : Formats) {
    if (bit_count == known.bit_count && red_mask == known.red && green_mask == known.green &&
        blue_mask == known.blue) {
      return known.format;
    }
  }
  return std::nullopt;
}

uint32_t PackPixel(uint32_t xrgb, RgbFormat format) {
  const uint32_t red = xrgb >> 16 & 0xFF;
  const uint32_t green = xrgb >> 8 & 0xFF;
  const uint32_t blue = xrgb & 0xFF;
  switch (format) {
    case RgbFormat::Xrgb8888: return xrgb;
    case RgbFormat::Rgb888: return xrgb & 0xFFFFFF;
    case RgbFormat::Rgb565: return Narrow<5>(red) << 11 | Narrow<6>(green) << 5 | Narrow<5>(blue);
    case RgbFormat::Xrgb1555: return Narrow<5>(red) << 10 | Narrow<5>(green) << 5 | Narrow<5>(blue);
  }
  return xrgb;
}

void ConvertYuv420ToFormat(const Yuv420View& picture, RgbFormat format, uint8_t* out,
                           int32_t pitch) {
  // The direct path writes through a uint32_t pointer, so both the start and the pitch must be
  // multiples of 4 to keep every row aligned. Other 32-bit targets go through the chunks, where
  // memcpy needs no alignment.
  if (format == RgbFormat::Xrgb8888 && reinterpret_cast<uintptr_t>(out) % 4 == 0 && pitch % 4 == 0) {
    ConvertYuv420ToRgb(picture, reinterpret_cast<uint32_t*>(out), pitch);
    return;
  }
  const uint32_t bytes = BytesPerPixel(format);
  uint32_t row_pixels[ChunkPixels];
  for (uint32_t row = 0; row < picture.height; ++row) {
    // Rows 2n and 2n + 1 share chroma row n. The signed arithmetic lets a negative pitch step
    // backwards.
    const intptr_t chroma_offset = static_cast<intptr_t>(row / 2) * picture.chroma_pitch;
    uint8_t* const out_row = out + static_cast<intptr_t>(row) * pitch;
    for (uint32_t column = 0; column < picture.width; column += ChunkPixels) {
      // One row of one chunk, as a picture of its own: its chroma row is this row's.
      Yuv420View chunk = picture;
      chunk.y = picture.y + static_cast<intptr_t>(row) * picture.luma_pitch + column;
      chunk.cb = picture.cb + chroma_offset + column / 2;
      chunk.cr = picture.cr + chroma_offset + column / 2;
      // The last chunk takes what is left: a width of 600 gives 256, 256 and 88.
      chunk.width = picture.width - column < ChunkPixels ? picture.width - column : ChunkPixels;
      chunk.height = 1;
      ConvertYuv420ToRgb(chunk, row_pixels, static_cast<int32_t>(sizeof row_pixels));
      Pack(row_pixels, chunk.width, format, out_row + size_t{column} * bytes);
    }
  }
}

}  // namespace kelmira
