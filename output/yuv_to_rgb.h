// YV12 to RGB conversion with the BT.601 studio-range matrix (Y 16..235, Cb and Cr
// 16..240), as the overlay's pictures are shown on an RGB screen.
#pragma once

#include <cstdint>

namespace kelmira {

// A 4:2:0 picture: `height` luma rows of `width` samples at `luma_pitch`, and two chroma
// planes of (height + 1) / 2 rows of (width + 1) / 2 samples at `chroma_pitch`.
struct Yuv420View {
  const uint8_t* y = nullptr;
  const uint8_t* cb = nullptr;  // U
  const uint8_t* cr = nullptr;  // V
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t luma_pitch = 0;
  int32_t chroma_pitch = 0;
};

// Writes width × height pixels of 32 bits each, 0xFFRRGGBB in host byte order (the layout
// of cairo's RGB24 and ARGB32), `rgb_pitch` bytes from one row to the next. Chroma sample
// (x / 2, y / 2) serves luma sample (x, y). Any thread; never blocks; touches nothing
// outside the picture and the width × height output pixels.
void ConvertYuv420ToRgb(const Yuv420View& picture, uint32_t* rgb, int32_t rgb_pitch);

// One pixel, for reference and tests: 0xFFRRGGBB.
uint32_t ConvertSampleToRgb(uint8_t y, uint8_t cb, uint8_t cr);

}  // namespace kelmira
