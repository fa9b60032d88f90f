// The decoder's fixed-point 8×8 inverse DCT, in place on 64 i16 values in raster order.
#pragma once

#include <cstdint>

namespace kelmira {

// Pure functions of their block: any thread may call them at once; nothing blocks.
class InverseDct {
 public:
  // Separable transform, rows then columns, with the decoder's own constants and rounding;
  // results are stored as their low 16 bits.
  static void IdctFull(int16_t* block);
  // The block's only non-zero coefficient is at `position` (0-63); overwrites the block with
  // the scaled basis block (or, at 0, the DC fill (v + 4) >> 3).
  static void IdctSingle(int16_t* block, int position);
  // Fills the shared basis; runs once during static initialisation, before main. Calling it
  // again while another thread transforms would race.
  static void BuildBasis();

  // Block k: IdctFull of 2048 at position k. Written once before main, then only read.
  static int16_t basis[64][64];
};

}  // namespace kelmira
