// Start codes of the MPEG-1 video elementary stream (ISO/IEC 11172-2, 2.4.4) as the 32-bit
// values a peek at the position shows, and the picture coding types.
#pragma once

#include <cstdint>

namespace kelmira {

constexpr uint32_t PictureStartCode = 0x00000100;
constexpr uint32_t FirstSliceStartCode = 0x00000101;
constexpr uint32_t LastSliceStartCode = 0x000001AF;
constexpr uint32_t UserDataStartCode = 0x000001B2;
constexpr uint32_t SequenceHeaderCode = 0x000001B3;
constexpr uint32_t SequenceErrorCode = 0x000001B4;
constexpr uint32_t ExtensionStartCode = 0x000001B5;
constexpr uint32_t SequenceEndCode = 0x000001B7;
constexpr uint32_t GroupStartCode = 0x000001B8;
// The system layer's end code, which may reach the decoder at the end of the data.
constexpr uint32_t EndCode = 0x000001B9;

constexpr bool IsSliceStartCode(uint32_t value) {
  return value >= FirstSliceStartCode && value <= LastSliceStartCode;
}
// Any value that begins with the 0x00 0x00 0x01 prefix.
constexpr bool IsStartCode(uint32_t value) { return (value >> 8) == 1; }

// picture_coding_type values.
constexpr uint32_t IPicture = 1;
constexpr uint32_t PPicture = 2;
constexpr uint32_t BPicture = 3;
constexpr uint32_t DPicture = 4;

}  // namespace kelmira
