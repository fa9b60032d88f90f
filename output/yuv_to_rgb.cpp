/*
 * Converts 4:2:0 pictures to 32-bit pixels with alpha 255 on top, then red, green and blue, in
 * 16.16 fixed point. ConvertYuv420ToRgb picks the fastest row code the processor runs, and
 * ConvertYuv420ToRgbWith walks the rows with it. The vector loops handle whole blocks and return
 * how many pixels they did; ConvertRowC finishes the row from there, or does all of it.
 */
#include "output/yuv_to_rgb.h"

#include "output/yuv_to_rgb_rows.h"

namespace kelmira {
namespace {

// One half in 16.16, added to the luma term so that the shift in Clamp rounds to nearest instead
// of down.
constexpr int32_t Half = 1 << 15;

// The shift keeps the sign, so a slightly negative sum becomes -1 and clamps to 0.
inline uint32_t Clamp(int32_t fixed) {
  const int32_t value = fixed >> 16;
  return value < 0 ? 0u : value > 255 ? 255u : static_cast<uint32_t>(value);
}

inline uint32_t Pixel(int32_t luma, int32_t red, int32_t green, int32_t blue) {
  return 0xFF000000u | Clamp(luma + red) << 16 | Clamp(luma + green) << 8 | Clamp(luma + blue);
}

}  // namespace

// Chroma 128 is neutral: with y = 16 and cb = cr = 128 each sum is just Half, which shifts to 0
// and gives opaque black, 0xFF000000.
uint32_t ConvertSampleToRgb(uint8_t y, uint8_t cb, uint8_t cr) {
  const int32_t u = cb - 128;
  const int32_t v = cr - 128;
  return Pixel((y - 16) * LumaScale + Half, CrToRed * v, -CbToGreen * u - CrToGreen * v,
               CbToBlue * u);
}

// `first` must be even, as each step starts a chroma pair. The vector loops return multiples of 8
// or 16, so this holds.
void ConvertRowC(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, uint32_t first,
                 uint32_t width) {
  for (uint32_t column = first; column < width; column += 2) {
    // One chroma pair serves two luma samples; its three products are made once.
    const int32_t u = cb[column / 2] - 128;
    const int32_t v = cr[column / 2] - 128;
    const int32_t red = CrToRed * v;
    const int32_t green = -CbToGreen * u - CrToGreen * v;
    const int32_t blue = CbToBlue * u;
    out[column] = Pixel((y[column] - 16) * LumaScale + Half, red, green, blue);
    // An odd width ends in half a pair. At width 35, AVX2 does 32 pixels, then this loop does 32
    // and 33 together and 34 alone.
    if (column + 1 < width) {
      out[column + 1] = Pixel((y[column + 1] - 16) * LumaScale + Half, red, green, blue);
    }
  }
}

bool RowCpuRuns(RowCpu cpu) {
  switch (cpu) {
    case RowCpu::C:
      return true;
#if KELMIRA_X86_CONVERTER
    case RowCpu::Sse2:
      return __builtin_cpu_supports("sse2");
    case RowCpu::Avx2:
      return __builtin_cpu_supports("avx2");
#endif
    // Builds without the x86 converter land here for Sse2 and Avx2, so the choice falls back to C.
    default:
      return false;
  }
}

// `cpu` must be one that RowCpuRuns accepts, since it is not tested here. `rgb_pitch` counts
// bytes, hence the casts to byte pointers.
void ConvertYuv420ToRgbWith(RowCpu cpu, const Yuv420View& picture, uint32_t* rgb, int32_t rgb_pitch) {
  for (uint32_t row = 0; row < picture.height; ++row) {
    const uint8_t* y = picture.y + static_cast<intptr_t>(row) * picture.luma_pitch;
    const intptr_t chroma_offset = static_cast<intptr_t>(row / 2) * picture.chroma_pitch;
    const uint8_t* cb = picture.cb + chroma_offset;
    const uint8_t* cr = picture.cr + chroma_offset;
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(rgb) +
                                                static_cast<intptr_t>(row) * rgb_pitch);
    uint32_t done = 0;
#if KELMIRA_X86_CONVERTER
    // A height of 5 gives the pairs 0-1 and 2-3, and row 4 goes through the single-row code below.
    if (cpu != RowCpu::C && row % 2 == 0 && row + 1 < picture.height) {
      // Both rows of the chroma row at once: its terms serve the two.
      const uint8_t* const next_y = y + picture.luma_pitch;
      uint32_t* const next_out =
          reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + rgb_pitch);
      done = cpu == RowCpu::Avx2 ? ConvertRowPairAvx2(y, next_y, cb, cr, out, next_out, picture.width)
                                 : ConvertRowPairSse2(y, next_y, cb, cr, out, next_out, picture.width);
      ConvertRowC(y, cb, cr, out, done, picture.width);
      ConvertRowC(next_y, cb, cr, next_out, done, picture.width);
      // Skips the second row of the pair; the loop's own increment moves past the first.
      ++row;
      continue;
    }
    if (cpu == RowCpu::Avx2) done = ConvertRowAvx2(y, cb, cr, out, picture.width);
    if (cpu == RowCpu::Sse2) done = ConvertRowSse2(y, cb, cr, out, picture.width);
#endif
    ConvertRowC(y, cb, cr, out, done, picture.width);
  }
}

void ConvertYuv420ToRgb(const Yuv420View& picture, uint32_t* rgb, int32_t rgb_pitch) {
  // Chosen on the first call and kept, so the processor is queried only once.
  static const RowCpu best = RowCpuRuns(RowCpu::Avx2)   ? RowCpu::Avx2
                             : RowCpuRuns(RowCpu::Sse2) ? RowCpu::Sse2
                                                        : RowCpu::C;
  ConvertYuv420ToRgbWith(best, picture, rgb, rgb_pitch);
}

}  // namespace kelmira
