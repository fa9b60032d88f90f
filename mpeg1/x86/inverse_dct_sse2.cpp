// The inverse DCT in SSE2, bit for bit the transform of inverse_dct.h: each pass multiplies
// pairs of 16-bit inputs by pairs of constants into 32-bit sums (pmaddwd); exact sums do not
// depend on their order, so the pass may group them, and then rounds and shifts as the C++
// transform does. The rows
// pass works on the transposed block so that both passes take whole vectors of one input
// index. This file alone is built with -msse2.
#include <emmintrin.h>

#include "mpeg1/inverse_dct_constants.h"
#include "mpeg1/kernel_init.h"
#include "mpeg1/x86/transform_output.h"
#include "mpeg1/x86/transpose.h"

namespace kelmira {
namespace {

// The constants of inputs a and b for output x, as pairs of 16-bit lanes.
inline __m128i Pair(int a, int b, int x) {
  return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(idct_matrix[a][x]) |
                                             static_cast<uint32_t>(static_cast<uint16_t>(idct_matrix[b][x])) << 16));
}

// out[x] = (Σ_k M[k][x] × in[k] + round) >> Shift, lane by lane, saturated to 16 bits. As
// M[k][7 - x] = (−1)^k M[k][x], outputs x and 7 − x share the even sum E and the odd sum O:
// E + O and E − O, each exact, so the result is the same as summing all eight products.
// With Low set, inputs 4-7 are zero and their products are left out: the sums are the same.
template <int Shift, bool Low = false>
[[gnu::always_inline]] inline void Pass(__m128i r[8]) {
  const __m128i e_low[2] = {_mm_unpacklo_epi16(r[0], r[2]), _mm_unpacklo_epi16(r[4], r[6])};
  const __m128i e_high[2] = {_mm_unpackhi_epi16(r[0], r[2]), _mm_unpackhi_epi16(r[4], r[6])};
  const __m128i o_low[2] = {_mm_unpacklo_epi16(r[1], r[3]), _mm_unpacklo_epi16(r[5], r[7])};
  const __m128i o_high[2] = {_mm_unpackhi_epi16(r[1], r[3]), _mm_unpackhi_epi16(r[5], r[7])};
  const __m128i round = _mm_set1_epi32(1 << (Shift - 1));
#pragma GCC unroll 4
  for (int x = 0; x < 4; ++x) {
    const __m128i even02 = Pair(0, 2, x);
    const __m128i even46 = Pair(4, 6, x);
    const __m128i odd13 = Pair(1, 3, x);
    const __m128i odd57 = Pair(5, 7, x);
    __m128i e0 = _mm_add_epi32(round, _mm_madd_epi16(e_low[0], even02));
    __m128i e1 = _mm_add_epi32(round, _mm_madd_epi16(e_high[0], even02));
    __m128i o0 = _mm_madd_epi16(o_low[0], odd13);
    __m128i o1 = _mm_madd_epi16(o_high[0], odd13);
    if (!Low) {
      e0 = _mm_add_epi32(e0, _mm_madd_epi16(e_low[1], even46));
      e1 = _mm_add_epi32(e1, _mm_madd_epi16(e_high[1], even46));
      o0 = _mm_add_epi32(o0, _mm_madd_epi16(o_low[1], odd57));
      o1 = _mm_add_epi32(o1, _mm_madd_epi16(o_high[1], odd57));
    }
    r[x] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(e0, o0), Shift),
                           _mm_srai_epi32(_mm_add_epi32(e1, o1), Shift));
    r[7 - x] = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(e0, o0), Shift),
                               _mm_srai_epi32(_mm_sub_epi32(e1, o1), Shift));
  }
}

// Low: every non-zero coefficient lies in rows 0-3 and columns 0-3. The rows pass then has
// zero inputs 4-7 (columns), and its outputs for rows 4-7 are zero, which are the columns
// pass's inputs 4-7: both passes leave out half their products. Leaves the output rows in
// r, saturated to 16 bits but not yet limited to −256..255.
template <bool Low>
[[gnu::always_inline]] inline void TransformRows(const int16_t* block, __m128i r[8]) {
  const __m128i* const rows = reinterpret_cast<const __m128i*>(block);
  for (int i = 0; i < 8; ++i) r[i] = Low && i >= 4 ? _mm_setzero_si128() : _mm_loadu_si128(rows + i);
  Transpose(r);
  Pass<IdctRowShift, Low>(r);  // r[x] now holds t[0..7][x]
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

// A block whose only non-zero coefficient v is at row r, column u: the rows pass leaves one
// row t[x] = sat16((M[u][x] × v + round) >> shift), and output (y, x) is the clamped
// (M[r][y] × t[x] + round) >> shift. Each product is a multiply-add of a 16-bit pair whose
// second member is 0. `row` receives the output rows two at a time, unlimited.
template <class Rows>
[[gnu::always_inline]] inline void TransformSingleRows(const int16_t* block, int position, Rows row) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i value = _mm_set1_epi32(static_cast<uint16_t>(block[position]));
  const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(idct_matrix[position & 7]));
  const __m128i row_round = _mm_set1_epi32(1 << (IdctRowShift - 1));
  const __m128i t = _mm_packs_epi32(
      _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(m, zero), value), row_round), IdctRowShift),
      _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(m, zero), value), row_round), IdctRowShift));
  const __m128i t_low = _mm_unpacklo_epi16(t, zero);
  const __m128i t_high = _mm_unpackhi_epi16(t, zero);
  const __m128i column_round = _mm_set1_epi32(1 << (IdctColumnShift - 1));
  const int16_t* const column = idct_matrix[position >> 3];
  const auto output = [&](int y) {
    const __m128i c = _mm_set1_epi32(static_cast<uint16_t>(column[y]));
    return _mm_packs_epi32(
        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(t_low, c), column_round), IdctColumnShift),
        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(t_high, c), column_round), IdctColumnShift));
  };
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2) row(y, output(y), output(y + 1));
}

void InverseDctSingle(int16_t* block, int position) {
  const __m128i low = _mm_set1_epi16(IdctOutputMin);
  const __m128i high = _mm_set1_epi16(IdctOutputMax);
  __m128i* const rows = reinterpret_cast<__m128i*>(block);
  TransformSingleRows(block, position, [&](int y, __m128i first, __m128i second) {
    _mm_storeu_si128(rows + y, _mm_min_epi16(_mm_max_epi16(first, low), high));
    _mm_storeu_si128(rows + y + 1, _mm_min_epi16(_mm_max_epi16(second, low), high));
  });
}

template <int Write>
void TransformSingle(uint8_t* out, ptrdiff_t pitch, const int16_t* block, int position) {
  TransformSingleRows(block, position, [&](int y, __m128i first, __m128i second) {
    WriteRows<Write>(out + y * pitch, pitch, first, second);
  });
}

// Saturating byte adds of the positive part and subtracts of the negative part: the
// clamped sum, as the negative part's 256 (the one value beyond a byte) takes any sample
// to 0 as 255 does.
void AddConstant(uint8_t* out, ptrdiff_t pitch, int32_t value) {
  const __m128i up = _mm_set1_epi8(static_cast<char>(value > 0 ? value : 0));
  const __m128i down = _mm_set1_epi8(static_cast<char>(value < 0 ? (value < -255 ? 255 : -value) : 0));
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) {
    __m128i* const row = reinterpret_cast<__m128i*>(out + y * pitch);
    _mm_storel_epi64(row, _mm_subs_epu8(_mm_adds_epu8(_mm_loadl_epi64(row), up), down));
  }
}

}  // namespace

void InitInverseDctSse2(DecoderKernels& k) {
  k.inverse_dct = InverseDct<false>;
  k.inverse_dct_low = InverseDct<true>;
  k.inverse_dct_single = InverseDctSingle;
  k.transform[TransformStore] = Transform<false, TransformStore>;
  k.transform[TransformAdd] = Transform<false, TransformAdd>;
  k.transform_low[TransformStore] = Transform<true, TransformStore>;
  k.transform_low[TransformAdd] = Transform<true, TransformAdd>;
  k.transform_single[TransformStore] = TransformSingle<TransformStore>;
  k.transform_single[TransformAdd] = TransformSingle<TransformAdd>;
  k.add_constant = AddConstant;
}

}  // namespace kelmira
