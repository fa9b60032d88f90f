// The icon PNGs' bytes; the build generates their definitions from app/icons/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmira {

extern const uint8_t LargeIconPng[];  // icon 107
extern const size_t LargeIconPngSize;
extern const uint8_t SmallIconPng[];  // icon 108
extern const size_t SmallIconPngSize;

}  // namespace kelmira
