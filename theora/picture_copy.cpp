#include "theora/picture_copy.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "output/yv12_layout.h"

namespace kelmira {
namespace {

// Strides may be negative (libtheora hands out bottom-up buffers top row first), so rows
// are addressed in signed pointer arithmetic, never in the unsigned type of the offsets.
const uint8_t* Sample(const uint8_t* plane, int stride, uint32_t row, uint32_t column) {
  return plane + static_cast<ptrdiff_t>(row) * stride + static_cast<ptrdiff_t>(column);
}

// How many of `wanted` samples starting at `start` lie inside a plane of `size` samples.
uint32_t Fit(uint32_t wanted, uint32_t start, int size) {
  const uint32_t limit = size > 0 ? static_cast<uint32_t>(size) : 0;
  return start >= limit ? 0 : std::min(wanted, limit - start);
}

// Separate loops with unaliased pointers, so that the compiler can vectorise them (the
// 4:2:2 one is; the strided reads of the 4:4:4 one stay scalar).
void AveragePairs(const uint8_t* __restrict top, const uint8_t* __restrict bottom,
                  uint8_t* __restrict out, uint32_t columns) {
  for (uint32_t c = 0; c < columns; ++c) out[c] = uint8_t((top[c] + bottom[c] + 1) >> 1);
}

void AverageQuads(const uint8_t* __restrict top, const uint8_t* __restrict bottom,
                  uint8_t* __restrict out, uint32_t columns) {
  for (uint32_t c = 0; c < columns; ++c) {
    out[c] = uint8_t((top[2 * c] + top[2 * c + 1] + bottom[2 * c] + bottom[2 * c + 1] + 2) >> 2);
  }
}

struct ChromaTarget {
  uint8_t* plane;
  size_t pitch;
  uint32_t columns;
  uint32_t rows;
};

// One chroma plane into its 4:2:0 frame plane, for a copied area of `width` × `height` luma
// samples at the visible area's offset. A plane at full resolution in a direction is
// averaged over the pair of samples each frame sample covers; the last sample of an odd
// width or height covers a single source sample, which then stands for the whole pair.
void CopyChroma(const uint8_t* source, int stride, int source_width, int source_height,
                bool full_width, bool full_height, const VisibleArea& area, uint32_t width,
                uint32_t height, const ChromaTarget& target) {
  const uint32_t x0 = full_width ? area.x : area.x / 2;
  const uint32_t y0 = full_height ? area.y : area.y / 2;
  // Source samples the copied area spans, as far as they lie inside the plane.
  const uint32_t span_x = Fit(full_width ? width : (width + 1) / 2, x0, source_width);
  const uint32_t span_y = Fit(full_height ? height : (height + 1) / 2, y0, source_height);
  const uint32_t columns = std::min(target.columns, full_width ? (span_x + 1) / 2 : span_x);
  const uint32_t rows = std::min(target.rows, full_height ? (span_y + 1) / 2 : span_y);
  if (!full_width && !full_height) {
    for (uint32_t r = 0; r < rows; ++r) {
      std::memcpy(target.plane + r * target.pitch, Sample(source, stride, y0 + r, x0),
                  columns);
    }
    return;
  }
  const uint32_t pairs = std::min(columns, span_x / 2);  // columns with both samples inside
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t top_row = full_height ? 2 * r : r;
    const uint32_t bottom_row = full_height ? std::min(top_row + 1, span_y - 1) : top_row;
    const uint8_t* top = Sample(source, stride, y0 + top_row, x0);
    const uint8_t* bottom = Sample(source, stride, y0 + bottom_row, x0);
    uint8_t* out = target.plane + r * target.pitch;
    if (!full_width) {
      AveragePairs(top, bottom, out, columns);
    } else {
      AverageQuads(top, bottom, out, pairs);
      if (columns > pairs) out[pairs] = uint8_t((top[2 * pairs] + bottom[2 * pairs] + 1) >> 1);
    }
  }
}

}  // namespace

void CopyVisiblePicture(const yuv_buffer& picture, const VisibleArea& area,
                        const FrameTarget& frame) {
  if (!frame.address || frame.pitch <= 0 || !picture.y || !picture.u || !picture.v) return;
  const uint32_t pitch = static_cast<uint32_t>(frame.pitch);
  // A row never runs past the even part of the pitch, nor a chroma row past half of it, so
  // the planes of the frame never overlap.
  const uint32_t row_limit = pitch & ~1u;
  const uint32_t w = std::min({frame.width, area.width, row_limit});
  const uint32_t h = std::min(frame.height, area.height);

  const uint32_t luma_columns = Fit(w, area.x, picture.y_width);
  const uint32_t luma_rows = Fit(h, area.y, picture.y_height);
  for (uint32_t r = 0; r < luma_rows; ++r) {
    std::memcpy(frame.address + size_t{r} * pitch,
                Sample(picture.y, picture.y_stride, area.y + r, area.x), luma_columns);
  }

  // 4:2:0 planes are half the luma size; 4:2:2 keep the full height, 4:4:4 both.
  const bool full_width = picture.uv_width >= picture.y_width;
  const bool full_height = picture.uv_height >= picture.y_height;
  const Yv12Layout copied{w, h, pitch};
  const Yv12Planes planes = Yv12Layout{frame.width, frame.height, pitch}.PlanesAt(frame.address);
  const ChromaTarget v{planes.v, planes.chroma_pitch, copied.ChromaWidth(), copied.ChromaHeight()};
  const ChromaTarget u{planes.u, planes.chroma_pitch, copied.ChromaWidth(), copied.ChromaHeight()};
  CopyChroma(picture.v, picture.uv_stride, picture.uv_width, picture.uv_height, full_width,
             full_height, area, w, h, v);
  CopyChroma(picture.u, picture.uv_stride, picture.uv_width, picture.uv_height, full_width,
             full_height, area, w, h, u);
  // Padding past the visible picture repeats its edge, so nothing unwritten reaches a
  // driver's scaler or filtered chroma. Only when the whole area came from the planes, as
  // libtheora's own checks on the header ensure.
  if (luma_columns == w && luma_rows == h) {
    ExtendYv12Edges(planes, w, h, std::min(frame.width, row_limit), frame.height);
  }
}

}  // namespace kelmira
