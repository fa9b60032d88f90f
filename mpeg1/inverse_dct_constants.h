// The constants of the inverse DCT, shared by the C++ transform and its SIMD versions so
// that they cannot drift apart: M[k][x] = round(8192 × s(k) × cos((2x + 1)kπ/16)) with
// s(0) = 1/√2 and s(k > 0) = 1, and the two passes' shifts and the output range.
#pragma once

#include <cstdint>

namespace kelmira {

inline constexpr int16_t idct_matrix[8][8] = {
    {5793, 5793, 5793, 5793, 5793, 5793, 5793, 5793},
    {8035, 6811, 4551, 1598, -1598, -4551, -6811, -8035},
    {7568, 3135, -3135, -7568, -7568, -3135, 3135, 7568},
    {6811, -1598, -8035, -4551, 4551, 8035, 1598, -6811},
    {5793, -5793, -5793, 5793, 5793, -5793, -5793, 5793},
    {4551, -8035, 1598, 6811, -6811, -1598, 8035, -4551},
    {3135, -7568, 7568, -3135, -3135, 7568, -7568, 3135},
    {1598, -4551, 6811, -8035, 8035, -6811, 4551, -1598},
};

// Rows: (Σ + 2^9) >> 10, saturated to 16 bits; columns: (Σ + 2^17) >> 18, clamped. Every
// sum is exact in 32 bits for any 16-bit inputs: each column of M sums to 43284 in
// magnitude, and 32768 × 43284 < 2^31.
inline constexpr int IdctRowShift = 10;
inline constexpr int IdctColumnShift = 18;
inline constexpr int16_t IdctOutputMin = -256;
inline constexpr int16_t IdctOutputMax = 255;

}  // namespace kelmira
