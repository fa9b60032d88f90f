// SSE2 kernels: the predictions of prediction_rows.h, the residual writes and the row
// copy. This file alone is built with -msse2.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "mpeg1/kernel_init.h"
#include "mpeg1/x86/prediction_rows.h"

namespace kelmira {
namespace {

using rows128::Rows;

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

}  // namespace

void InitKernelsSse2(DecoderKernels& k) {
  rows128::FillPredictions<8>(k, 0);
  rows128::FillPredictions<16>(k, 1);
  k.put_clamped = PutClamped;
  k.add_residual = AddResidualTo;
  k.copy_rows_uncached = CopyRowsUncached;
}

}  // namespace kelmira
