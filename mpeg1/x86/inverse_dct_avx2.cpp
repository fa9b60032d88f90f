// The inverse DCT in AVX2, bit for bit the transform of inverse_dct.h. As in the SSE2
// version each pass forms exact 32-bit sums of 16-bit products (vpmaddwd); here one vector
// holds all eight lanes of an output's sums, and two outputs are packed at a time. This file
// alone is built with -mavx2.
#include <immintrin.h>

#include "mpeg1/inverse_dct_constants.h"
#include "mpeg1/kernel_init.h"
#include "mpeg1/x86/transform_output.h"
#include "mpeg1/x86/transpose.h"

namespace kelmira {
namespace {

inline __m256i Pair(int a, int b, int x) {
  return _mm256_set1_epi32(static_cast<int32_t>(
      static_cast<uint16_t>(idct_matrix[a][x]) |
      static_cast<uint32_t>(static_cast<uint16_t>(idct_matrix[b][x])) << 16));
}

// Rows r[a] and r[b] interleaved: lanes 0-3 of the inputs in the low half, 4-7 in the high.
inline __m256i Interleave(__m128i a, __m128i b) {
  return _mm256_set_m128i(_mm_unpackhi_epi16(a, b), _mm_unpacklo_epi16(a, b));
}

// Two outputs' 32-bit sums, shifted and packed back into one row each.
template <int Shift>
inline void Store(__m256i first, __m256i second, __m128i& first_row, __m128i& second_row) {
  // Packing works within 128-bit halves; the permute puts each output's lanes together.
  const __m256i packed = _mm256_permute4x64_epi64(
      _mm256_packs_epi32(_mm256_srai_epi32(first, Shift), _mm256_srai_epi32(second, Shift)), 0xD8);
  first_row = _mm256_castsi256_si128(packed);
  second_row = _mm256_extracti128_si256(packed, 1);
}

// The pass of the SSE2 version (even and odd sums shared by outputs x and 7 − x), with all
// eight lanes of a sum in one vector.
// With Low set, inputs 4-7 are zero and their products are left out: the sums are the same.
template <int Shift, bool Low = false>
[[gnu::always_inline]] inline void Pass(__m128i r[8]) {
  const __m256i even[2] = {Interleave(r[0], r[2]), Interleave(r[4], r[6])};
  const __m256i odd[2] = {Interleave(r[1], r[3]), Interleave(r[5], r[7])};
  const __m256i round = _mm256_set1_epi32(1 << (Shift - 1));
  __m256i sums[8];
#pragma GCC unroll 4
  for (int x = 0; x < 4; ++x) {
    __m256i e = _mm256_add_epi32(round, _mm256_madd_epi16(even[0], Pair(0, 2, x)));
    __m256i o = _mm256_madd_epi16(odd[0], Pair(1, 3, x));
    if (!Low) {
      e = _mm256_add_epi32(e, _mm256_madd_epi16(even[1], Pair(4, 6, x)));
      o = _mm256_add_epi32(o, _mm256_madd_epi16(odd[1], Pair(5, 7, x)));
    }
    sums[x] = _mm256_add_epi32(e, o);
    sums[7 - x] = _mm256_sub_epi32(e, o);
  }
#pragma GCC unroll 4
  for (int x = 0; x < 8; x += 2) Store<Shift>(sums[x], sums[x + 1], r[x], r[x + 1]);
}

// Low: every non-zero coefficient in rows 0-3 and columns 0-3, as in the SSE2 version.
// Leaves the output rows in r, saturated to 16 bits but not yet limited to −256..255.
template <bool Low>
[[gnu::always_inline]] inline void TransformRows(const int16_t* block, __m128i r[8]) {
  const __m128i* const rows = reinterpret_cast<const __m128i*>(block);
  for (int i = 0; i < 8; ++i) r[i] = Low && i >= 4 ? _mm_setzero_si128() : _mm_loadu_si128(rows + i);
  Transpose(r);
  Pass<IdctRowShift, Low>(r);
  Transpose(r);
  Pass<IdctColumnShift, Low>(r);
}

template <bool Low>
void InverseDct(int16_t* block) {
  __m128i r[8];
  TransformRows<Low>(block, r);
  const __m128i low = _mm_set1_epi16(IdctOutputMin);
  const __m128i high = _mm_set1_epi16(IdctOutputMax);
  __m128i* const rows = reinterpret_cast<__m128i*>(block);
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(rows + i, _mm_min_epi16(_mm_max_epi16(r[i], low), high));
}

template <bool Low, int Write>
void Transform(uint8_t* out, ptrdiff_t pitch, const int16_t* block) {
  __m128i r[8];
  TransformRows<Low>(block, r);
  for (int i = 0; i < 8; i += 2) WriteRows<Write>(out + i * pitch, pitch, r[i], r[i + 1]);
}

}  // namespace

void InitInverseDctAvx2(DecoderKernels& k) {
  k.inverse_dct = InverseDct<false>;
  k.inverse_dct_low = InverseDct<true>;
  k.transform[TransformStore] = Transform<false, TransformStore>;
  k.transform[TransformAdd] = Transform<false, TransformAdd>;
  k.transform_low[TransformStore] = Transform<true, TransformStore>;
  k.transform_low[TransformAdd] = Transform<true, TransformAdd>;
}

}  // namespace kelmira
