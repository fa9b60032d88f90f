// The YV12-to-RGB row loop in AVX2, bit for bit the C++ reference, in the exact 16-bit form
// of yuv_to_rgb_rows.h: sixteen pixels a step, one pixel a 16-bit lane (pixels 0-7 in the
// low 128-bit half, 8-15 in the high half). This file alone is built with -mavx2.
#include <immintrin.h>

#include "output/yuv_to_rgb_rows.h"

namespace kelmira {
namespace {

// A chroma term E as the 16-bit lanes of its two pixels: the high halves E >> 16 and the
// low halves E & 0xFFFF, for each channel.
struct ChromaTerms {
  __m256i red_high, red_low, green_high, green_low, blue_high, blue_low;
};

// The high or the low 16 bits of each 32-bit lane in both of its 16-bit lanes.
inline __m256i HighTwice(__m256i terms) { return _mm256_blend_epi16(_mm256_srli_epi32(terms, 16), terms, 0xAA); }
inline __m256i LowTwice(__m256i terms) { return _mm256_blend_epi16(terms, _mm256_slli_epi32(terms, 16), 0xAA); }

// Eight chroma samples minus 128, one a 32-bit lane.
inline __m256i Chroma(const uint8_t* samples) {
  return _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples))),
                          _mm256_set1_epi32(128));
}

// The terms of chroma samples 0-7: sample j serves pixels 2j and 2j + 1, which are lanes
// 2j and 2j + 1, as each 32-bit lane spans two 16-bit ones.
inline ChromaTerms Terms(const uint8_t* cb, const uint8_t* cr) {
  const __m256i u = Chroma(cb);
  const __m256i v = Chroma(cr);
  const __m256i rounding = _mm256_set1_epi32(ChromaRounding);
  const __m256i red = _mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(CrToRed)), rounding);
  const __m256i green =
      _mm256_sub_epi32(rounding, _mm256_add_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(CbToGreen)),
                                                  _mm256_mullo_epi32(v, _mm256_set1_epi32(CrToGreen))));
  const __m256i blue = _mm256_add_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(CbToBlue)), rounding);
  return {HighTwice(red), LowTwice(red), HighTwice(green), LowTwice(green), HighTwice(blue), LowTwice(blue)};
}

// Sixteen pixels of one row from their luma samples and chroma terms.
inline void Convert16(const uint8_t* y, const ChromaTerms& terms, uint32_t* out) {
  const __m256i luma = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y))), _mm256_set1_epi16(16));
  const __m256i factor = _mm256_set1_epi16(LumaFraction);
  const __m256i whole = _mm256_add_epi16(luma, _mm256_mulhi_epi16(luma, factor));
  const __m256i fraction = _mm256_mullo_epi16(luma, factor);
  // The carry out of the two low halves and the rounding one is the top bit of their average.
  auto channel = [&](__m256i high, __m256i low) {
    const __m256i carry = _mm256_srli_epi16(_mm256_avg_epu16(fraction, low), 15);
    return _mm256_add_epi16(_mm256_add_epi16(whole, high), carry);
  };
  // The packs with saturation are the clamp to 0..255. In each half: blue and green bytes,
  // and red and alpha bytes, then (blue, red) and (green, alpha) pairs, then pixels.
  const __m256i bg = _mm256_packus_epi16(channel(terms.blue_high, terms.blue_low),
                                         channel(terms.green_high, terms.green_low));
  const __m256i ra = _mm256_packus_epi16(channel(terms.red_high, terms.red_low), _mm256_set1_epi16(255));
  const __m256i br = _mm256_unpacklo_epi8(bg, ra);
  const __m256i ga = _mm256_unpackhi_epi8(bg, ra);
  const __m256i first = _mm256_unpacklo_epi8(br, ga);   // pixels 0-3 and 8-11
  const __m256i second = _mm256_unpackhi_epi8(br, ga);  // pixels 4-7 and 12-15
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(first, second, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_permute2x128_si256(first, second, 0x31));
}

}  // namespace

uint32_t ConvertRowAvx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, uint32_t width) {
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) Convert16(y + x, Terms(cb + x / 2, cr + x / 2), out + x);
  return x;
}

uint32_t ConvertRowPairAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr,
                            uint32_t* out0, uint32_t* out1, uint32_t width) {
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const ChromaTerms terms = Terms(cb + x / 2, cr + x / 2);
    Convert16(y0 + x, terms, out0 + x);
    Convert16(y1 + x, terms, out1 + x);
  }
  return x;
}

}  // namespace kelmira
