// The last step of the fused inverse DCT in SSE2 (also built into the AVX2 file): two
// output rows of the columns pass, 16-bit and not yet limited to −256..255, written as
// samples. Internal linkage, as transpose.h, so each file keeps its own instruction set.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "mpeg1/decoder_kernels.h"

namespace kelmira {
namespace {

// Stored: the unsigned saturating pack is the clamp to 0..255, which the limit to
// −256..255 before it cannot change. Added: a sample plus a value beyond that limit is
// beyond 0..255 on the same side, so the saturating 16-bit sum and the pack give the
// clamped sum of the limited value.
template <int Write>
[[gnu::always_inline]] inline void WriteRows(uint8_t* out, ptrdiff_t pitch, __m128i first, __m128i second) {
  __m128i* const row0 = reinterpret_cast<__m128i*>(out);
  __m128i* const row1 = reinterpret_cast<__m128i*>(out + pitch);
  if constexpr (Write == TransformAdd) {
    const __m128i zero = _mm_setzero_si128();
    first = _mm_adds_epi16(first, _mm_unpacklo_epi8(_mm_loadl_epi64(row0), zero));
    second = _mm_adds_epi16(second, _mm_unpacklo_epi8(_mm_loadl_epi64(row1), zero));
  }
  const __m128i samples = _mm_packus_epi16(first, second);
  _mm_storel_epi64(row0, samples);
  _mm_storel_epi64(row1, _mm_unpackhi_epi64(samples, samples));
}

}  // namespace
}  // namespace kelmira
