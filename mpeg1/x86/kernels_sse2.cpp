// SSE2 kernels. Byte averages (pavgb) round up exactly as (a + b + 1) >> 1, so every
// sub-sample case but the four-sample one stays in 8-bit lanes; that one is corrected from
// two byte averages. This file alone is built with -msse2.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "mpeg1/kernel_init.h"

namespace kelmira {
namespace {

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

// (a + b + c + d + 2) >> 2. The average of the two byte averages is one too high exactly
// when those two differ in parity and at least one of the pair sums was odd.
inline __m128i Average4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_avg_epu8(a, b);
  const __m128i cd = _mm_avg_epu8(c, d);
  const __m128i odd_sum = _mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
  const __m128i high = _mm_and_si128(_mm_and_si128(odd_sum, _mm_xor_si128(ab, cd)), _mm_set1_epi8(1));
  return _mm_sub_epi8(_mm_avg_epu8(ab, cd), high);
}

template <int Size, int Case>
inline __m128i Prediction(const uint8_t* r, ptrdiff_t pitch) {
  using R = Rows<Size>;
  const __m128i a = R::Load(r, pitch);
  if constexpr (Case == 0) {
    return a;
  } else if constexpr (Case == 1) {
    return _mm_avg_epu8(a, R::Load(r + 1, pitch));
  } else if constexpr (Case == 2) {
    return _mm_avg_epu8(a, R::Load(r + pitch, pitch));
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

template <int Size, int Case>
void Average(uint8_t* out, ptrdiff_t out_pitch, const uint8_t* reference, ptrdiff_t pitch) {
  using R = Rows<Size>;
  for (int y = 0; y < Size; y += R::per_vector) {
    uint8_t* const o = out + y * out_pitch;
    const __m128i p = Prediction<Size, Case>(reference + y * pitch, pitch);
    R::Store(o, out_pitch, _mm_avg_epu8(R::Load(o, out_pitch), p));
  }
}

// Two rows of 8 samples plus their residual, saturated: the 16-bit saturation cannot change
// a sum that the final clamp to 0..255 decides.
inline __m128i AddResidual(__m128i two_rows, const int16_t* residual) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i first = _mm_adds_epi16(_mm_unpacklo_epi8(two_rows, zero),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual)));
  const __m128i second = _mm_adds_epi16(
      _mm_unpackhi_epi8(two_rows, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8)));
  return _mm_packus_epi16(first, second);
}

void PutClamped(uint8_t* out, ptrdiff_t out_pitch, const int16_t* values) {
  for (int y = 0; y < 8; y += 2) {
    const __m128i* const v = reinterpret_cast<const __m128i*>(values + y * 8);
    Rows<8>::Store(out + y * out_pitch, out_pitch,
                   _mm_packus_epi16(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)));
  }
}

void AddResidualTo(uint8_t* out, ptrdiff_t out_pitch, const int16_t* residual) {
  for (int y = 0; y < 8; y += 2) {
    uint8_t* const o = out + y * out_pitch;
    Rows<8>::Store(o, out_pitch, AddResidual(Rows<8>::Load(o, out_pitch), residual + y * 8));
  }
}

// Streaming stores from the output's first 16-byte boundary on; the bytes before it and
// the tail go through the caches. The fence orders the streaming stores before any later
// store, such as the one that hands the frame to another thread.
void CopyRowsUncached(uint8_t* out, ptrdiff_t out_pitch, const uint8_t* from,
                      ptrdiff_t from_pitch, uint32_t width, uint32_t rows) {
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* o = out + y * out_pitch;
    const uint8_t* f = from + y * from_pitch;
    uint32_t left = width;
    const auto misalignment = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(o) & 15);
    const uint32_t head = misalignment == 0 ? 0 : std::min(left, 16 - misalignment);
    std::memcpy(o, f, head);
    o += head;
    f += head;
    left -= head;
    for (; left >= 16; left -= 16, o += 16, f += 16) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(o),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(f)));
    }
    std::memcpy(o, f, left);
  }
  _mm_sfence();
}

template <int Size>
void FillPredictions(DecoderKernels& k, int size_index) {
  k.put[size_index][0] = Put<Size, 0>;
  k.put[size_index][1] = Put<Size, 1>;
  k.put[size_index][2] = Put<Size, 2>;
  k.put[size_index][3] = Put<Size, 3>;
  k.average[size_index][0] = Average<Size, 0>;
  k.average[size_index][1] = Average<Size, 1>;
  k.average[size_index][2] = Average<Size, 2>;
  k.average[size_index][3] = Average<Size, 3>;
}

}  // namespace

void InitKernelsSse2(DecoderKernels& k) {
  FillPredictions<8>(k, 0);
  FillPredictions<16>(k, 1);
  k.put_clamped = PutClamped;
  k.add_residual = AddResidualTo;
  k.copy_rows_uncached = CopyRowsUncached;
}

}  // namespace kelmira
