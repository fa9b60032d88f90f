#include "output/yv12_layout.h"

#include <cstring>

namespace kelmira {

namespace {

void CopyRows(const uint8_t* from, size_t from_pitch, uint8_t* to, size_t to_pitch,
              uint32_t row_bytes, uint32_t rows) {
  for (uint32_t row = 0; row < rows; ++row) {
    std::memcpy(to + row * to_pitch, from + row * from_pitch, row_bytes);
  }
}

}  // namespace

void CopyYv12Area(const Yv12Planes& from, const Yv12Planes& to, uint32_t width, uint32_t height) {
  CopyRows(from.y, from.luma_pitch, to.y, to.luma_pitch, width, height);
  CopyRows(from.v, from.chroma_pitch, to.v, to.chroma_pitch, width / 2, height / 2);
  CopyRows(from.u, from.chroma_pitch, to.u, to.chroma_pitch, width / 2, height / 2);
}

}  // namespace kelmira
