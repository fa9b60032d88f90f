// The YV12-to-RGB row loop in SSE2, bit for bit the C++ reference, in the exact 16-bit form
// of yuv_to_rgb_rows.h: eight pixels a step, one pixel a 16-bit lane. The chroma terms are
// exact 32-bit multiply-adds of 16-bit factors. This file alone is built with -msse2.
#include <emmintrin.h>

#include "output/yuv_to_rgb_rows.h"

namespace kelmira {
namespace {

inline __m128i Pairs(int16_t first, int16_t second) {
  return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(first) |
                                             static_cast<uint32_t>(static_cast<uint16_t>(second)) << 16));
}

// A chroma term E as the 16-bit lanes of its two pixels: the high halves E >> 16 and the
// low halves E & 0xFFFF, for each channel.
struct ChromaTerms {
  __m128i red_high, red_low, green_high, green_low, blue_high, blue_low;
};

// The high or the low 16 bits of each 32-bit lane in both of its 16-bit lanes.
inline __m128i HighTwice(__m128i terms) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(terms, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
}
inline __m128i LowTwice(__m128i terms) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(terms, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
}

// Four chroma samples minus 128 in the low four 16-bit lanes.
inline __m128i Chroma(const uint8_t* samples) {
  int32_t four;
  __builtin_memcpy(&four, samples, 4);
  return _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_setzero_si128()), _mm_set1_epi16(128));
}

// The terms of chroma samples 0-3, one a 32-bit lane: sample j serves pixels 2j and 2j + 1.
inline ChromaTerms Terms(const uint8_t* cb, const uint8_t* cr) {
  const __m128i u = Chroma(cb);
  const __m128i v = Chroma(cr);
  const __m128i rounding = _mm_set1_epi32(ChromaRounding);
  const __m128i red = _mm_add_epi32(
      _mm_madd_epi16(_mm_unpacklo_epi16(_mm_slli_epi16(v, 2), v), Pairs(RedFactor, 1)), rounding);
  const __m128i blue = _mm_add_epi32(
      _mm_madd_epi16(_mm_unpacklo_epi16(_mm_slli_epi16(u, 3), u), Pairs(BlueFactor, 1)), rounding);
  const __m128i v32 = _mm_srai_epi32(_mm_unpacklo_epi16(_mm_setzero_si128(), v), 16);
  const __m128i green = _mm_add_epi32(
      _mm_sub_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(u, _mm_slli_epi16(v, 1)), Pairs(GreenCbFactor, GreenCrFactor)),
                    v32),
      rounding);
  return {HighTwice(red), LowTwice(red), HighTwice(green), LowTwice(green), HighTwice(blue), LowTwice(blue)};
}

// Eight pixels of one row from their luma samples and chroma terms.
inline void Convert8(const uint8_t* y, const ChromaTerms& terms, uint32_t* out) {
  const __m128i luma = _mm_sub_epi16(
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)), _mm_setzero_si128()),
      _mm_set1_epi16(16));
  const __m128i factor = _mm_set1_epi16(LumaFraction);
  const __m128i whole = _mm_add_epi16(luma, _mm_mulhi_epi16(luma, factor));
  const __m128i fraction = _mm_mullo_epi16(luma, factor);
  // The carry out of the two low halves and the rounding one is the top bit of their average.
  auto channel = [&](__m128i high, __m128i low) {
    const __m128i carry = _mm_srli_epi16(_mm_avg_epu16(fraction, low), 15);
    return _mm_add_epi16(_mm_add_epi16(whole, high), carry);
  };
  // The packs with saturation are the clamp to 0..255: blue and green bytes, red and alpha
  // bytes, then (blue, red) and (green, alpha) pairs, then pixels.
  const __m128i bg = _mm_packus_epi16(channel(terms.blue_high, terms.blue_low),
                                      channel(terms.green_high, terms.green_low));
  const __m128i ra = _mm_packus_epi16(channel(terms.red_high, terms.red_low), _mm_set1_epi16(255));
  const __m128i br = _mm_unpacklo_epi8(bg, ra);
  const __m128i ga = _mm_unpackhi_epi8(bg, ra);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(br, ga));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi8(br, ga));
}

}  // namespace

uint32_t ConvertRowSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, uint32_t width) {
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8) Convert8(y + x, Terms(cb + x / 2, cr + x / 2), out + x);
  return x;
}

uint32_t ConvertRowPairSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr,
                            uint32_t* out0, uint32_t* out1, uint32_t width) {
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const ChromaTerms terms = Terms(cb + x / 2, cr + x / 2);
    Convert8(y0 + x, terms, out0 + x);
    Convert8(y1 + x, terms, out1 + x);
  }
  return x;
}

}  // namespace kelmira
