// The decoder's 8×8 inverse DCT, in place on 64 i16 values in raster order (index = row × 8
// + column; row = vertical frequency on input, vertical position on output). It meets every
// IEEE 1180-1990 limit; its figures are asserted in the tests.
//
// The arithmetic, exactly (a SIMD version must give the same results bit for bit):
//
//   M[k][x] = round(8192 × s(k) × cos((2x + 1)kπ/16)), s(0) = 1/√2, s(k > 0) = 1: each entry
//   is ± one of 5793 (k = 0 and 4), 8035, 7568, 6811, 4551, 3135, 1598 (cos jπ/16 for
//   j = 1, 2, 3, 5, 6, 7), and M[k][7 − x] = (−1)^k × M[k][x]: idct_matrix and the shifts
//   in inverse_dct_constants.h, shared with the SIMD versions.
//
//   1. Rows: for each row v and output column x,
//        t[v][x] = sat16((Σ_u M[u][x] × in[v][u] + 512) >> 10)
//      The products are i16 × i16 → i32, and every partial sum is exact in i32 for any i16
//      inputs (each column of M sums to 43284 in magnitude; 32768 × 43284 < 2^31), so the
//      products may be added in any order: a multiply-add of 16-bit lanes into 32-bit lanes,
//      then a saturating pack. t carries 4 fractional bits; sat16 limits it to
//      −32768..32767, which only coefficients far beyond what a picture codes can reach.
//   2. Columns: for each column x and output row y,
//        out[y][x] = clamp((Σ_v M[v][y] × t[v][x] + 131072) >> 18, −256, 255)
//      exact in i32 in the same way.
//   >> is an arithmetic shift (toward minus infinity); there is no other rounding anywhere.
//
// Products of zero inputs add nothing, so the source's shortcuts (zero rows, DC-only rows, a
// column pass over the first rows only, a single coefficient) give exactly these results.
#pragma once

#include <cstdint>

#include "mpeg1/inverse_dct_constants.h"

namespace kelmira {

// Pure functions of their block: any thread may call them at once; nothing blocks.
class InverseDct {
 public:
  // The transform above, for any i16 inputs; results lie within −256..255.
  static void IdctFull(int16_t* block);
  // The same result for a block whose only non-zero coefficient is at `position` (0-63):
  // 8 products for the row, 64 for the columns (a single fill at position 0).
  static void IdctSingle(int16_t* block, int position);
  // The one value, within −256..255, of all 64 outputs of a block whose only non-zero
  // coefficient is the DC term `dc`: the two passes' products, each rounded and limited.
  static constexpr int32_t DcOutput(int32_t dc) {
    int32_t row = (idct_matrix[0][0] * dc + (1 << (IdctRowShift - 1))) >> IdctRowShift;
    row = row < -32768 ? -32768 : (row > 32767 ? 32767 : row);
    const int32_t out = (idct_matrix[0][0] * row + (1 << (IdctColumnShift - 1))) >> IdctColumnShift;
    return out < IdctOutputMin ? IdctOutputMin : (out > IdctOutputMax ? IdctOutputMax : out);
  }
};

}  // namespace kelmira
