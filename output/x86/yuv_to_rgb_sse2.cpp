// The YV12-to-RGB row loop in SSE2, bit for bit the C++ reference: every 16.16 product is
// an exact 32-bit multiply-add of 16-bit factors (yuv_to_rgb_rows.h), the sums are the
// reference's, and the packs with saturation clamp to 0..255 as it does. Eight pixels a
// step. This file alone is built with -msse2.
#include <emmintrin.h>

#include "output/yuv_to_rgb_rows.h"

namespace kelmira {
namespace {

inline __m128i Pairs(int16_t first, int16_t second) {
  return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(first) |
                                             static_cast<uint32_t>(static_cast<uint16_t>(second)) << 16));
}

// (a << Shift, a) pairs of the low four and the high four 16-bit lanes of `a`.
template <int Shift>
inline void ShiftedPairs(__m128i a, __m128i& low, __m128i& high) {
  const __m128i shifted = _mm_slli_epi16(a, Shift);
  low = _mm_unpacklo_epi16(shifted, a);
  high = _mm_unpackhi_epi16(shifted, a);
}

}  // namespace

uint32_t ConvertRowSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, uint32_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i luma_factor = Pairs(LumaFactor, 1);
  const __m128i red_factor = Pairs(RedFactor, 1);
  const __m128i blue_factor = Pairs(BlueFactor, 1);
  const __m128i green_factor = Pairs(GreenCbFactor, GreenCrFactor);
  const __m128i luma_offset = _mm_set1_epi16(16);
  const __m128i chroma_offset = _mm_set1_epi16(128);
  const __m128i half = _mm_set1_epi32(1 << 15);
  const __m128i alpha = _mm_set1_epi8(-1);
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i luma = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)), zero), luma_offset);
    int32_t cb4;
    int32_t cr4;
    __builtin_memcpy(&cb4, cb + x / 2, 4);
    __builtin_memcpy(&cr4, cr + x / 2, 4);
    const __m128i u = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(cb4), zero), chroma_offset);
    const __m128i v = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(cr4), zero), chroma_offset);

    // (y - 16) × 76309 + 2^15 for pixels 0-3 and 4-7.
    __m128i l0;
    __m128i l1;
    ShiftedPairs<2>(luma, l0, l1);
    l0 = _mm_add_epi32(_mm_madd_epi16(l0, luma_factor), half);
    l1 = _mm_add_epi32(_mm_madd_epi16(l1, luma_factor), half);

    // The chroma terms of chroma samples 0-3, then each doubled for its two pixels.
    __m128i red;
    __m128i blue;
    __m128i unused;
    ShiftedPairs<2>(v, red, unused);
    red = _mm_madd_epi16(red, red_factor);
    ShiftedPairs<3>(u, blue, unused);
    blue = _mm_madd_epi16(blue, blue_factor);
    const __m128i v32 = _mm_srai_epi32(_mm_unpacklo_epi16(zero, v), 16);
    const __m128i green =
        _mm_sub_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(u, _mm_slli_epi16(v, 1)), green_factor), v32);

    auto channel = [&](__m128i term) {
      const __m128i s0 = _mm_srai_epi32(_mm_add_epi32(l0, _mm_unpacklo_epi32(term, term)), 16);
      const __m128i s1 = _mm_srai_epi32(_mm_add_epi32(l1, _mm_unpackhi_epi32(term, term)), 16);
      const __m128i words = _mm_packs_epi32(s0, s1);
      return _mm_packus_epi16(words, words);  // the clamp to 0..255
    };
    const __m128i bg = _mm_unpacklo_epi8(channel(blue), channel(green));
    const __m128i ra = _mm_unpacklo_epi8(channel(red), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_unpackhi_epi16(bg, ra));
  }
  return x;
}

}  // namespace kelmira
