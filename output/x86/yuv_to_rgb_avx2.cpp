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

// The chroma terms of sixteen pixels, each term once for its two pixels: red, green and blue
// for pixels 0-3 and 8-11 in the `low` vectors and 4-7 and 12-15 in the `high` ones.
struct ChromaTerms {
  __m256i red_low, red_high, green_low, green_high, blue_low, blue_high;
};

inline ChromaTerms Terms(const uint8_t* cb, const uint8_t* cr) {
  const __m256i u = Chroma(cb);
  const __m256i v = Chroma(cr);
  const __m256i red =
      _mm256_madd_epi16(_mm256_unpacklo_epi16(_mm256_slli_epi16(v, 2), v), Pairs(RedFactor, 1));
  const __m256i blue =
      _mm256_madd_epi16(_mm256_unpacklo_epi16(_mm256_slli_epi16(u, 3), u), Pairs(BlueFactor, 1));
  const __m256i v32 = _mm256_srai_epi32(_mm256_unpacklo_epi16(_mm256_setzero_si256(), v), 16);
  const __m256i green = _mm256_sub_epi32(
      _mm256_madd_epi16(_mm256_unpacklo_epi16(u, _mm256_slli_epi16(v, 1)),
                        Pairs(GreenCbFactor, GreenCrFactor)),
      v32);
  return {_mm256_unpacklo_epi32(red, red),     _mm256_unpackhi_epi32(red, red),
          _mm256_unpacklo_epi32(green, green), _mm256_unpackhi_epi32(green, green),
          _mm256_unpacklo_epi32(blue, blue),   _mm256_unpackhi_epi32(blue, blue)};
}

// Sixteen pixels of one row from their luma samples and chroma terms.
inline void Convert16(const uint8_t* y, const ChromaTerms& terms, uint32_t* out) {
  const __m256i luma = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y))), _mm256_set1_epi16(16));
  // (y - 16) × 76309 + 2^15: pixels 0-3 and 8-11 in l0, 4-7 and 12-15 in l1.
  const __m256i luma_factor = Pairs(LumaFactor, 1);
  const __m256i half = _mm256_set1_epi32(1 << 15);
  const __m256i shifted_luma = _mm256_slli_epi16(luma, 2);
  const __m256i l0 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(shifted_luma, luma), luma_factor), half);
  const __m256i l1 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(shifted_luma, luma), luma_factor), half);

  auto channel = [&](__m256i low, __m256i high) {
    const __m256i s0 = _mm256_srai_epi32(_mm256_add_epi32(l0, low), 16);
    const __m256i s1 = _mm256_srai_epi32(_mm256_add_epi32(l1, high), 16);
    const __m256i words = _mm256_packs_epi32(s0, s1);
    return _mm256_packus_epi16(words, words);  // the clamp to 0..255
  };
  const __m256i bg = _mm256_unpacklo_epi8(channel(terms.blue_low, terms.blue_high),
                                          channel(terms.green_low, terms.green_high));
  const __m256i ra = _mm256_unpacklo_epi8(channel(terms.red_low, terms.red_high), _mm256_set1_epi8(-1));
  const __m256i first = _mm256_unpacklo_epi16(bg, ra);   // pixels 0-3 and 8-11
  const __m256i second = _mm256_unpackhi_epi16(bg, ra);  // pixels 4-7 and 12-15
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
