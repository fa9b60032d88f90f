// Conceals macroblocks that damage has cost the current picture: each takes the co-located
// area of the newest reference picture, which is what the picture most likely showed there.
// Without a reference (damage in the first picture) the area is black.
#include <cstring>

#include "mpeg1/mpeg_video_decoder.h"

namespace kelmira {

namespace {

constexpr uint8_t BlackLuma = 16;
constexpr uint8_t BlackChroma = 128;

// The n × n square at `offset` of a plane of `pitch`: copied from `from`, or filled with
// `fill` when there is no `from`.
void ConcealSquare(const uint8_t* from, uint8_t* to, ptrdiff_t offset, int32_t pitch, int n,
                   uint8_t fill) {
  for (int y = 0; y < n; ++y) {
    const ptrdiff_t at = offset + static_cast<ptrdiff_t>(y) * pitch;
    if (from != nullptr) {
      std::memcpy(to + at, from + at, static_cast<size_t>(n));
    } else {
      std::memset(to + at, fill, static_cast<size_t>(n));
    }
  }
}

}  // namespace

void MpegVideoDecoder::ConcealMacroblocks(int32_t first, int32_t end) {
  const PictureBuffer* const reference =
      future_picture != current_picture ? future_picture : nullptr;
  const int32_t columns = static_cast<int32_t>(mb_columns);
  const int32_t luma_pitch = columns * 16;
  const int32_t chroma_pitch = columns * 8;
  PictureBuffer& out = *current_picture;
  for (int32_t a = first < 0 ? 0 : first; a < end; ++a) {
    const int32_t column = a % columns;
    const int32_t row = a / columns;
    const ptrdiff_t luma_at = static_cast<ptrdiff_t>(row) * 16 * luma_pitch + column * 16;
    const ptrdiff_t chroma_at = static_cast<ptrdiff_t>(row) * 8 * chroma_pitch + column * 8;
    ConcealSquare(reference ? reference->luma.get() : nullptr, out.luma.get(), luma_at,
                  luma_pitch, 16, BlackLuma);
    ConcealSquare(reference ? reference->cb.get() : nullptr, out.cb.get(), chroma_at,
                  chroma_pitch, 8, BlackChroma);
    ConcealSquare(reference ? reference->cr.get() : nullptr, out.cr.get(), chroma_at,
                  chroma_pitch, 8, BlackChroma);
  }
}

}  // namespace kelmira
