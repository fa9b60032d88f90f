// The YV12-to-RGB row loop in AVX2, bit for bit the C++ reference: the SSE2 version's exact
// multiply-adds with sixteen pixels a step, pixels 0-7 in the low 128-bit half of every
// vector and 8-15 in the high half, so that the in-half unpacks and packs keep each half's
// pixels together. This file alone is built with -mavx2.
#include <immintrin.h>

#include "output/yuv_to_rgb_rows.h"

namespace kelmira {
namespace {

inline __m256i Pairs(int16_t first, int16_t second) {
  return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(first) |
                                                static_cast<uint32_t>(static_cast<uint16_t>(second)) << 16));
}

// Eight chroma samples minus 128 as 16-bit lanes, samples 0-3 at the start of the low half
// and 4-7 at the start of the high half.
inline __m256i Chroma(const uint8_t* samples) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples));
  const __m128i words = _mm_sub_epi16(_mm_cvtepu8_epi16(bytes), _mm_set1_epi16(128));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(words), _mm_srli_si128(words, 8), 1);
}

}  // namespace

uint32_t ConvertRowAvx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, uint32_t width) {
  const __m256i luma_factor = Pairs(LumaFactor, 1);
  const __m256i red_factor = Pairs(RedFactor, 1);
  const __m256i blue_factor = Pairs(BlueFactor, 1);
  const __m256i green_factor = Pairs(GreenCbFactor, GreenCrFactor);
  const __m256i half = _mm256_set1_epi32(1 << 15);
  const __m256i alpha = _mm256_set1_epi8(-1);
  const __m256i zero = _mm256_setzero_si256();
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i luma = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x))), _mm256_set1_epi16(16));
    const __m256i u = Chroma(cb + x / 2);
    const __m256i v = Chroma(cr + x / 2);

    // (y - 16) × 76309 + 2^15: pixels 0-3 and 8-11 in l0, 4-7 and 12-15 in l1.
    const __m256i shifted_luma = _mm256_slli_epi16(luma, 2);
    const __m256i l0 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(shifted_luma, luma), luma_factor), half);
    const __m256i l1 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(shifted_luma, luma), luma_factor), half);

    // Chroma terms of each half's four chroma samples, then each doubled for its two pixels.
    const __m256i red = _mm256_madd_epi16(_mm256_unpacklo_epi16(_mm256_slli_epi16(v, 2), v), red_factor);
    const __m256i blue = _mm256_madd_epi16(_mm256_unpacklo_epi16(_mm256_slli_epi16(u, 3), u), blue_factor);
    const __m256i v32 = _mm256_srai_epi32(_mm256_unpacklo_epi16(zero, v), 16);
    const __m256i green = _mm256_sub_epi32(
        _mm256_madd_epi16(_mm256_unpacklo_epi16(u, _mm256_slli_epi16(v, 1)), green_factor), v32);

    auto channel = [&](__m256i term) {
      const __m256i s0 = _mm256_srai_epi32(_mm256_add_epi32(l0, _mm256_unpacklo_epi32(term, term)), 16);
      const __m256i s1 = _mm256_srai_epi32(_mm256_add_epi32(l1, _mm256_unpackhi_epi32(term, term)), 16);
      const __m256i words = _mm256_packs_epi32(s0, s1);
      return _mm256_packus_epi16(words, words);  // the clamp to 0..255
    };
    const __m256i bg = _mm256_unpacklo_epi8(channel(blue), channel(green));
    const __m256i ra = _mm256_unpacklo_epi8(channel(red), alpha);
    const __m256i first = _mm256_unpacklo_epi16(bg, ra);   // pixels 0-3 and 8-11
    const __m256i second = _mm256_unpackhi_epi16(bg, ra);  // pixels 4-7 and 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8), _mm256_permute2x128_si256(first, second, 0x31));
  }
  return x;
}

}  // namespace kelmira
