// The converter's outputs for RGB screens of other depths: the 32-bit picture packed into
// 24-bit or 16-bit pixels, as a DirectDraw primary surface of that depth stores them.
#pragma once

#include <cstdint>
#include <optional>

#include "output/yuv_to_rgb.h"

namespace kelmira {

enum class RgbFormat {
  Xrgb8888,  // 32 bits: 0xXXRRGGBB in host (little-endian) order
  Rgb888,    // 24 bits: the bytes B, G, R
  Rgb565,    // 16 bits: RRRRRGGG GGGBBBBB
  Xrgb1555,  // 16 bits: XRRRRRGG GGGBBBBB
};

// Bytes a pixel of `format` takes.
uint32_t BytesPerPixel(RgbFormat format);

// The format of an RGB surface with `bit_count` bits a pixel and these channel masks, or
// none when it is none of the formats above (a palette, BGR order, 10-bit channels).
std::optional<RgbFormat> RgbFormatFromMasks(uint32_t bit_count, uint32_t red_mask,
                                            uint32_t green_mask, uint32_t blue_mask);

// One 32-bit converter pixel (0xFFRRGGBB) in `format`'s bits, each channel rounded to the
// nearest value the format has: the packing rule of ConvertYuv420ToFormat.
uint32_t PackPixel(uint32_t xrgb, RgbFormat format);

// Writes width × height pixels of `format`, `pitch` bytes from one row to the next: the
// colours of ConvertYuv420ToRgb, packed by PackPixel. Any thread; never blocks; allocates
// nothing; touches nothing outside the picture and the width × height output pixels.
void ConvertYuv420ToFormat(const Yuv420View& picture, RgbFormat format, uint8_t* out,
                           int32_t pitch);

}  // namespace kelmira
