// The prediction kernels in 128-bit vectors, shared by the SSE2 and AVX2 kernel files.
// Byte averages (pavgb) round up exactly as (a + b + 1) >> 1, so every sub-sample case but
// the four-sample one stays in 8-bit lanes; that one is corrected from two byte averages.
// Internal linkage on purpose: each file builds its own copy with its own instruction set
// (the AVX2 one with VEX encodings, whose loads fold into the averages), and no copy may
// stand in for another's at link time.
#pragma once

#include <emmintrin.h>

#include "mpeg1/decoder_kernels.h"

namespace kelmira {
namespace {
namespace rows128 {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Rows of an area, as many to a vector as fit: two of 8 samples or one of 16.
template <int Size>
struct Rows;

template <>
struct Rows<8> {
  static constexpr int per_vector = 2;
  static __m128i Load(const uint8_t* p, ptrdiff_t pitch) {
    return _mm_unpacklo_epi64(Load8(p), Load8(p + pitch));
  }
  static void Store(uint8_t* p, ptrdiff_t pitch, __m128i v) {
    Store8(p, v);
    Store8(p + pitch, _mm_unpackhi_epi64(v, v));
  }
};

template <>
struct Rows<16> {
  static constexpr int per_vector = 1;
  static __m128i Load(const uint8_t* p, ptrdiff_t) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void Store(uint8_t* p, ptrdiff_t, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
};

// The vertical average (ab + cd + 1) >> 1 of two rows of horizontal averages ab and cd,
// corrected to the four-sample average (a + b + c + d + 2) >> 2: it is one too high exactly
// when ab and cd differ in parity and at least one of the pair sums was odd (`ab_odd`,
// `cd_odd`: a ^ b and c ^ d).
inline __m128i Average4(__m128i ab, __m128i ab_odd, __m128i cd, __m128i cd_odd) {
  const __m128i high =
      _mm_and_si128(_mm_and_si128(_mm_or_si128(ab_odd, cd_odd), _mm_xor_si128(ab, cd)), _mm_set1_epi8(1));
  return _mm_sub_epi8(_mm_avg_epu8(ab, cd), high);
}

// A row's samples as the vertical step needs them: the row itself, or for a half-sample
// horizontal position the average with the right neighbours and the parity of their sums.
template <int Case>
struct Row {
  __m128i v;
  __m128i odd;
};

template <int Case, class Load>
inline Row<Case> LoadRow(const uint8_t* p, Load load) {
  const __m128i a = load(p);
  if constexpr ((Case & 1) == 0) {
    return {a, a};
  } else {
    const __m128i b = load(p + 1);
    return {_mm_avg_epu8(a, b), _mm_xor_si128(a, b)};
  }
}

// The prediction of an area, a vector of rows (Rows<Size>::per_vector) at a time, reading
// each reference row once: the vertical cases keep the lower row of one step as the upper
// row of the next. The output may alias nothing the compiler can prove, so left to itself it
// would load every row twice.
template <int Size, int Case>
class Predictor {
 public:
  Predictor(const uint8_t* reference, ptrdiff_t pitch) : r_(reference), pitch_(pitch) {
    if constexpr (Case >= 2) above_ = LoadRow<Case>(r_, Load8or16);
  }
  __m128i Next() {
    if constexpr (Size == 16) {
      const Row<Case> row = LoadRow<Case>(r_ + (Case >= 2 ? pitch_ : 0), Load8or16);
      r_ += pitch_;
      if constexpr (Case < 2) return row.v;
      const __m128i v = Vertical(above_, row);
      above_ = row;
      return v;
    } else {
      const Row<Case> first = LoadRow<Case>(r_ + (Case >= 2 ? pitch_ : 0), Load8or16);
      const Row<Case> second = LoadRow<Case>(r_ + (Case >= 2 ? 2 : 1) * pitch_, Load8or16);
      r_ += 2 * pitch_;
      if constexpr (Case < 2) return _mm_unpacklo_epi64(first.v, second.v);
      const Row<Case> upper = {_mm_unpacklo_epi64(above_.v, first.v),
                               _mm_unpacklo_epi64(above_.odd, first.odd)};
      const Row<Case> lower = {_mm_unpacklo_epi64(first.v, second.v),
                               _mm_unpacklo_epi64(first.odd, second.odd)};
      above_ = second;
      return Vertical(upper, lower);
    }
  }

 private:
  static __m128i Load8or16(const uint8_t* p) {
    if constexpr (Size == 16) return Rows<16>::Load(p, 0);
    return Load8(p);
  }
  static __m128i Vertical(const Row<Case>& upper, const Row<Case>& lower) {
    if constexpr (Case == 2) return _mm_avg_epu8(upper.v, lower.v);
    return Average4(upper.v, upper.odd, lower.v, lower.odd);
  }
  const uint8_t* r_;
  ptrdiff_t pitch_;
  Row<Case> above_{};
};

// Two steps a loop iteration: the row carried from one step to the next then stays in
// place instead of being copied between registers.
#define KELMIRA_UNROLL_PAIRS _Pragma("GCC unroll 2")

template <int Size, int Case>
void Put(uint8_t* out, ptrdiff_t out_pitch, const uint8_t* reference, ptrdiff_t pitch) {
  using R = Rows<Size>;
  Predictor<Size, Case> p(reference, pitch);
  KELMIRA_UNROLL_PAIRS
  for (int y = 0; y < Size; y += R::per_vector) R::Store(out + y * out_pitch, out_pitch, p.Next());
}

template <int Size, int First, int Second>
void Bidirectional(uint8_t* out, ptrdiff_t out_pitch, const uint8_t* first, ptrdiff_t first_pitch,
                   const uint8_t* second, ptrdiff_t second_pitch) {
  using R = Rows<Size>;
  Predictor<Size, First> p(first, first_pitch);
  Predictor<Size, Second> q(second, second_pitch);
  KELMIRA_UNROLL_PAIRS
  for (int y = 0; y < Size; y += R::per_vector) {
    R::Store(out + y * out_pitch, out_pitch, _mm_avg_epu8(p.Next(), q.Next()));
  }
}

template <int Size, int First>
void FillBidirectional(DecoderKernels& k, int size_index) {
  k.bidirectional[size_index][First][0] = Bidirectional<Size, First, 0>;
  k.bidirectional[size_index][First][1] = Bidirectional<Size, First, 1>;
  k.bidirectional[size_index][First][2] = Bidirectional<Size, First, 2>;
  k.bidirectional[size_index][First][3] = Bidirectional<Size, First, 3>;
}

template <int Size>
void FillPredictions(DecoderKernels& k, int size_index) {
  k.put[size_index][0] = Put<Size, 0>;
  k.put[size_index][1] = Put<Size, 1>;
  k.put[size_index][2] = Put<Size, 2>;
  k.put[size_index][3] = Put<Size, 3>;
  FillBidirectional<Size, 0>(k, size_index);
  FillBidirectional<Size, 1>(k, size_index);
  FillBidirectional<Size, 2>(k, size_index);
  FillBidirectional<Size, 3>(k, size_index);
}

#undef KELMIRA_UNROLL_PAIRS

}  // namespace rows128
}  // namespace
}  // namespace kelmira
