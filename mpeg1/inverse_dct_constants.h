// The constants of the inverse DCT, shared by the C++ transform and its SIMD versions so
// that they cannot drift apart: M[k][x] = round(16384 × s(k) × cos((2x + 1)kπ/16)) with
// s(0) = 1/√2 and s(k > 0) = 1, and the two passes' shifts and the output range.
#pragma once

#include <cstdint>

namespace kelmira {

inline constexpr int16_t idct_matrix[8][8] = {
    {11585, 11585, 11585, 11585, 11585, 11585, 11585, 11585},
    {16069, 13623, 9102, 3196, -3196, -9102, -13623, -16069},
    {15137, 6270, -6270, -15137, -15137, -6270, 6270, 15137},
    {13623, -3196, -16069, -9102, 9102, 16069, 3196, -13623},
    {11585, -11585, -11585, 11585, 11585, -11585, -11585, 11585},
    {9102, -16069, 3196, 13623, -13623, -3196, 16069, -9102},
    {6270, -15137, 15137, -6270, -6270, 15137, -15137, 6270},
    {3196, -9102, 13623, -16069, 16069, -13623, 9102, -3196},
};

// Rows: (Σ + 2^10) >> 11, saturated to 16 bits; columns: (Σ + 2^18) >> 19, clamped.
inline constexpr int IdctRowShift = 11;
inline constexpr int IdctColumnShift = 19;
inline constexpr int16_t IdctOutputMin = -256;
inline constexpr int16_t IdctOutputMax = 255;

}  // namespace kelmira
