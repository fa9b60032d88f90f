// The default quantiser matrices of ISO/IEC 11172-2 (2.4.3.2), in raster order.
#pragma once

#include <cstdint>
#include <cstring>

namespace kelmira {

// Entry 15, row 1 and column 7, is 37.
inline constexpr uint8_t DefaultIntraQuantizerMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,
};

// `matrix` must have room for 64 bytes; it gets its own copy, which may be changed freely.
inline void SetDefaultIntraMatrix(uint8_t* matrix) {
  std::memcpy(matrix, DefaultIntraQuantizerMatrix, 64);
}

// A byte fill suffices because all 64 entries are 16.
inline void SetDefaultNonIntraMatrix(uint8_t* matrix) { std::memset(matrix, 16, 64); }

}  // namespace kelmira
