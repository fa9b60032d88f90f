// The transform of the block last decoded, written into the picture: stored (an intra block)
// or added to the prediction there. Inline: the macroblock layer writes every coded block
// through it, and an out-of-line step per block cost a call and the reloads after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mpeg1/decoder_kernels.h"
#include "mpeg1/decoder_records.h"
#include "mpeg1/inverse_dct.h"

namespace kelmira {

// Writes block `b`'s transform to the 8 × 8 samples at `out` (Write: TransformStore or
// TransformAdd), clamped. Its shape picks the kernel; a DC-only block's 64 outputs are one
// value, stored as a fill or added as a constant. Thread of the decode step; pure but for
// the samples it writes.
template <int Write>
inline void WriteTransform(const DecoderKernels& k, const BlockState& b, uint8_t* out,
                           ptrdiff_t pitch) {
  switch (b.shape) {
    case BlockShape::Dc: {
      const int32_t value = InverseDct::DcOutput(b.coefficients[0]);
      if constexpr (Write == TransformStore) {
        const uint64_t row = 0x0101010101010101u * static_cast<uint8_t>(value < 0 ? 0 : value);
        for (int y = 0; y < 8; ++y) std::memcpy(out + y * pitch, &row, sizeof row);
      } else {
        k.add_constant(out, pitch, value);
      }
      return;
    }
    case BlockShape::Single:
      k.transform_single[Write](out, pitch, b.coefficients, b.position);
      return;
    case BlockShape::Low:
      k.transform_low[Write](out, pitch, b.coefficients);
      return;
    case BlockShape::Full:
      break;
  }
  k.transform[Write](out, pitch, b.coefficients);
}

}  // namespace kelmira
