/*
 * Copies and pads YV12 pictures plane by plane, with chroma sizes rounded up by Yv12ChromaSamples.
 * CopyYv12Area moves only the chosen area, and ExtendYv12Edges then fills the rest of a larger
 * picture from the area's edges.
 */
#include "output/yv12_layout.h"

#include <cstring>
#include <initializer_list>

namespace kelmira {

namespace {

void CopyRows(const uint8_t* from, size_t from_pitch, uint8_t* to, size_t to_pitch,
              uint32_t row_bytes, uint32_t rows) {
  for (uint32_t row = 0; row < rows; ++row) {
    // Bytes between row_bytes and the pitch stay untouched; source and target rows must not
    // overlap.
    std::memcpy(to + row * to_pitch, from + row * from_pitch, row_bytes);
  }
}

// One plane: columns past `width` repeat the row's last sample, rows past `height` repeat
// the area's last row at the full width.
void ExtendPlane(uint8_t* plane, size_t pitch, uint32_t width, uint32_t height,
                 uint32_t full_width, uint32_t full_height) {
  if (width == 0 || height == 0) return;
  if (width < full_width) {
    // Columns come before rows: the last row is copied at full width below, so its padding must
    // already be filled.
    for (uint32_t row = 0; row < height; ++row) {
      uint8_t* const line = plane + row * pitch;
      std::memset(line + width, line[width - 1], full_width - width);
    }
  }
  const uint8_t* const last = plane + (height - 1) * pitch;
  for (uint32_t row = height; row < full_height; ++row) {
    std::memcpy(plane + row * pitch, last, full_width);
  }
}

}  // namespace

void CopyYv12Area(const Yv12Planes& from, const Yv12Planes& to, uint32_t width, uint32_t height) {
  CopyRows(from.y, from.luma_pitch, to.y, to.luma_pitch, width, height);
  CopyRows(from.v, from.chroma_pitch, to.v, to.chroma_pitch, Yv12ChromaSamples(width), Yv12ChromaSamples(height));
  CopyRows(from.u, from.chroma_pitch, to.u, to.chroma_pitch, Yv12ChromaSamples(width), Yv12ChromaSamples(height));
}

void ExtendYv12Edges(const Yv12Planes& planes, uint32_t width, uint32_t height,
                     uint32_t full_width, uint32_t full_height) {
  if (width >= full_width && height >= full_height) return;
  if (width > full_width) width = full_width;
  // Without this limit, column padding would also write to rows below full_height.
  if (height > full_height) height = full_height;
  ExtendPlane(planes.y, planes.luma_pitch, width, height, full_width, full_height);
  for (uint8_t* chroma : {planes.v, planes.u}) {
    // An area 5 wide in a picture 8 wide keeps 3 chroma columns and fills the fourth.
    ExtendPlane(chroma, planes.chroma_pitch, Yv12ChromaSamples(width), Yv12ChromaSamples(height), Yv12ChromaSamples(full_width),
                Yv12ChromaSamples(full_height));
  }
}

}  // namespace kelmira
