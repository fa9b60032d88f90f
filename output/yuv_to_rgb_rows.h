// The row loops behind ConvertYuv420ToRgb: the C++ reference and the SSE2 and AVX2 versions,
// which give its output bit for bit. Internal to the converter, its tests and benchmark.
#pragma once

#include <cstdint>

#include "output/yuv_to_rgb.h"

namespace kelmira {

// Instruction sets of the row loop, in increasing order.
enum class RowCpu { C, Sse2, Avx2 };
// Any thread. Whether this build and CPU run the row loop of `cpu` (C always).
bool RowCpuRuns(RowCpu cpu);
// ConvertYuv420ToRgb through the row loop of `cpu`, which must be one RowCpuRuns accepts;
// ConvertYuv420ToRgb itself takes the best. Any thread; never blocks.
void ConvertYuv420ToRgbWith(RowCpu cpu, const Yuv420View& picture, uint32_t* rgb, int32_t rgb_pitch);

// Converts pixels [first, width) of one row, 0xFFRRGGBB each; `cb` and `cr` are the row's
// chroma samples from column 0 (one per two pixels); `first` is even. Any thread.
void ConvertRowC(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, uint32_t first,
                 uint32_t width);

// Convert the pixels of the row's first whole groups of 8 (SSE2) or 16 (AVX2) and return
// how many that was; they read no sample and write no pixel beyond `width`. Any thread; only
// on a CPU that runs the instruction set.
uint32_t ConvertRowSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, uint32_t width);
uint32_t ConvertRowAvx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, uint32_t width);
// ConvertRowSse2 and ConvertRowAvx2 for the two luma rows `y0` and `y1` that share the
// chroma row, into `out0` and `out1`: the chroma terms are made once for both.
uint32_t ConvertRowPairSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr,
                            uint32_t* out0, uint32_t* out1, uint32_t width);
uint32_t ConvertRowPairAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr,
                            uint32_t* out0, uint32_t* out1, uint32_t width);

// BT.601 studio range in 16.16 fixed point: 255/219 for luma, and the chroma weights
// 1.402, 0.344136, 0.714136 and 1.772 scaled by 255/224. A channel is
// clamp(((y - 16) × LumaScale + 2^15 + chroma term) >> 16).
constexpr int32_t LumaScale = 76309;
constexpr int32_t CrToRed = 104597;
constexpr int32_t CbToGreen = 25675;
constexpr int32_t CrToGreen = 53279;
constexpr int32_t CbToBlue = 132201;

// The same sum in exact 16-bit lanes, as the SIMD versions work it. With d = y - 16 and a
// chroma term's E = term + 2^15 - 1 split into E >> 16 and E & 0xFFFF, and d × LumaFraction
// split likewise (a signed high and an unsigned low multiply),
//   sum >> 16 = d + (d × LumaFraction >> 16) + (E >> 16) + carry,
// where carry = (low halves + 1) >> 16, the top bit of their rounded average.
constexpr int16_t LumaFraction = static_cast<int16_t>(LumaScale - 65536);  // 10773
constexpr int32_t ChromaRounding = (1 << 15) - 1;

// The chroma weights as 16-bit factors for 32-bit multiply-adds where there is no 32-bit
// multiply (SSE2): each K as K = F × 2^s + 1 (or the pair for green), so that a multiply-add
// of (a << s, a) by (F, 1) gives a × K exactly.
constexpr int16_t RedFactor = 26149;        // 104597 = 26149 × 4 + 1
constexpr int16_t BlueFactor = 16525;       // 132201 = 16525 × 8 + 1
constexpr int16_t GreenCbFactor = -25675;   // 25675 from Cb
constexpr int16_t GreenCrFactor = -26639;   // 53279 = 26639 × 2 + 1 from Cr

}  // namespace kelmira
