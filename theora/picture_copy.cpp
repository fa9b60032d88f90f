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
  uint32_t pitch;
  uint32_t columns;
  uint32_t rows;
};

// One chroma plane into its 4:2:0 frame plane. A plane at full resolution in a direction
// is averaged over the pair of samples each frame sample covers.
void CopyChroma(const uint8_t* source, int stride, int source_width, int source_height,
                bool full_width, bool full_height, const VisibleArea& area,
                const ChromaTarget& target) {
  const uint32_t x0 = full_width ? area.x : area.x / 2;
  const uint32_t y0 = full_height ? area.y : area.y / 2;
  const uint32_t step_x = full_width ? 2 : 1;
  const uint32_t step_y = full_height ? 2 : 1;
  // A pair must lie wholly inside the plane.
  const uint32_t columns = std::min(
      target.columns, Fit(target.columns * step_x, x0, source_width) / step_x);
  const uint32_t rows =
      std::min(target.rows, Fit(target.rows * step_y, y0, source_height) / step_y);
  if (!full_width && !full_height) {
    for (uint32_t r = 0; r < rows; ++r) {
      std::memcpy(target.plane + size_t{r} * target.pitch, Sample(source, stride, y0 + r, x0),
                  columns);
    }
    return;
  }
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* top = Sample(source, stride, y0 + r * step_y, x0);
    const uint8_t* bottom = full_height ? top + stride : top;
    uint8_t* out = target.plane + size_t{r} * target.pitch;
    if (full_width) {
      AverageQuads(top, bottom, out, columns);
    } else {
      AveragePairs(top, bottom, out, columns);
    }
  }
}

}  // namespace

void CopyVisiblePicture(const yuv_buffer& picture, const VisibleArea& area,
                        const FrameTarget& frame) {
  if (!frame.address || frame.pitch <= 0 || !picture.y || !picture.u || !picture.v) return;
  const uint32_t pitch = static_cast<uint32_t>(frame.pitch);
  // A row never runs past the pitch, so the planes of the frame never overlap.
  const uint32_t w = std::min({frame.width, area.width, pitch});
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
  const uint32_t chroma_pitch = copied.ChromaPitch();
  CopyChroma(picture.v, picture.uv_stride, picture.uv_width, picture.uv_height, full_width,
             full_height, area, {planes.v, chroma_pitch, copied.ChromaWidth(), copied.ChromaHeight()});
  CopyChroma(picture.u, picture.uv_stride, picture.uv_width, picture.uv_height, full_width,
             full_height, area, {planes.u, chroma_pitch, copied.ChromaWidth(), copied.ChromaHeight()});
}

}  // namespace kelmira
