// AVX2 kernels: two rows of 16 samples to a vector, or four rows of 8 for the intra clamp,
// whose packed 16-bit rows 0-1 and 2-3 land in the vector order 0, 2, 1, 3. This file alone
// is built with -mavx2.
#include <immintrin.h>

#include "mpeg1/kernel_init.h"
#include "mpeg1/x86/prediction_rows.h"

namespace kelmira {
namespace {

template <int Size>
struct Rows;

// Four rows of 8 samples in the order 0, 2, 1, 3.
template <>
struct Rows<8> {
  static void Store(uint8_t* p, ptrdiff_t pitch, __m256i v) {
    const __m128i rows02 = _mm256_castsi256_si128(v);
    const __m128i rows13 = _mm256_extracti128_si256(v, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), rows02);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + pitch), rows13);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 2 * pitch), _mm_unpackhi_epi64(rows02, rows02));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 3 * pitch), _mm_unpackhi_epi64(rows13, rows13));
  }
};

template <>
struct Rows<16> {
  static constexpr int per_vector = 2;
  static __m256i Load(const uint8_t* p, ptrdiff_t pitch) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pitch));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
  }
  static void Store(uint8_t* p, ptrdiff_t pitch, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + pitch), _mm256_extracti128_si256(v, 1));
  }
};

// (a + b + c + d + 2) >> 2 from byte averages, corrected as in the SSE2 kernels.
inline __m256i Average4(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i ab = _mm256_avg_epu8(a, b);
  const __m256i cd = _mm256_avg_epu8(c, d);
  const __m256i odd_sum = _mm256_or_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
  const __m256i high = _mm256_and_si256(_mm256_and_si256(odd_sum, _mm256_xor_si256(ab, cd)),
                                        _mm256_set1_epi8(1));
  return _mm256_sub_epi8(_mm256_avg_epu8(ab, cd), high);
}

template <int Size, int Case>
inline __m256i Prediction(const uint8_t* r, ptrdiff_t pitch) {
  using R = Rows<Size>;
  const __m256i a = R::Load(r, pitch);
  if constexpr (Case == 0) {
    return a;
  } else if constexpr (Case == 1) {
    return _mm256_avg_epu8(a, R::Load(r + 1, pitch));
  } else if constexpr (Case == 2) {
    return _mm256_avg_epu8(a, R::Load(r + pitch, pitch));
  } else {
    return Average4(a, R::Load(r + 1, pitch), R::Load(r + pitch, pitch),
                    R::Load(r + pitch + 1, pitch));
  }
}

template <int Size, int Case>
void Put(uint8_t* out, ptrdiff_t out_pitch, const uint8_t* reference, ptrdiff_t pitch) {
  using R = Rows<Size>;
  for (int y = 0; y < Size; y += R::per_vector) {
    R::Store(out + y * out_pitch, out_pitch, Prediction<Size, Case>(reference + y * pitch, pitch));
  }
}

// Both areas' rows two at a time, averaged and stored once.
template <int First, int Second>
void Bidirectional16(uint8_t* out, ptrdiff_t out_pitch, const uint8_t* first, ptrdiff_t first_pitch,
                     const uint8_t* second, ptrdiff_t second_pitch) {
  using R = Rows<16>;
  for (int y = 0; y < 16; y += R::per_vector) {
    R::Store(out + y * out_pitch, out_pitch,
             _mm256_avg_epu8(Prediction<16, First>(first + y * first_pitch, first_pitch),
                             Prediction<16, Second>(second + y * second_pitch, second_pitch)));
  }
}

template <int First>
void FillBidirectional16(DecoderKernels& k) {
  k.bidirectional[1][First][0] = Bidirectional16<First, 0>;
  k.bidirectional[1][First][1] = Bidirectional16<First, 1>;
  k.bidirectional[1][First][2] = Bidirectional16<First, 2>;
  k.bidirectional[1][First][3] = Bidirectional16<First, 3>;
}

// Packing rows 0-1 with rows 2-3 gives the vector order 0, 2, 1, 3 directly.
void PutClamped(uint8_t* out, ptrdiff_t out_pitch, const int16_t* values) {
  for (int y = 0; y < 8; y += 4) {
    const __m256i* const v = reinterpret_cast<const __m256i*>(values + y * 8);
    Rows<8>::Store(out + y * out_pitch, out_pitch,
                   _mm256_packus_epi16(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1)));
  }
}

template <int Size>
void FillPredictions(DecoderKernels& k, int size_index) {
  k.put[size_index][0] = Put<Size, 0>;
  k.put[size_index][1] = Put<Size, 1>;
  k.put[size_index][2] = Put<Size, 2>;
  k.put[size_index][3] = Put<Size, 3>;
}

}  // namespace

// The 128-bit predictions of prediction_rows.h built with VEX encodings (fewer
// instructions: the loads fold into the averages), then the 256-bit entries where they
// gain: the 16 × 16 predictions of one and of two directions and the intra clamp. For the
// 8 × 8 ones, gathering four rows into a vector costs what the wider arithmetic saves.
void InitKernelsAvx2(DecoderKernels& k) {
  rows128::FillPredictions<8>(k, 0);
  rows128::FillPredictions<16>(k, 1);
  FillPredictions<16>(k, 1);
  FillBidirectional16<0>(k);
  FillBidirectional16<1>(k);
  FillBidirectional16<2>(k);
  FillBidirectional16<3>(k);
  k.put_clamped = PutClamped;
}

}  // namespace kelmira
