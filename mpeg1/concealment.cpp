// Conceals macroblocks that damage has cost the current picture: each takes the co-located
// area of the newest reference picture, which is what the picture most likely showed there.
// Without a reference (damage in the first picture) the area is black.
#include <cstring>

#include "mpeg1/mpeg_video_decoder.h"

namespace kelmira {

namespace {

// The n × n square at `to` (pitch `to_pitch`): copied from `from` (pitch `from_pitch`), or
// filled with `fill` when there is no `from`.
void ConcealSquare(const uint8_t* from, int32_t from_pitch, uint8_t* to, ptrdiff_t to_pitch,
                   int n, uint8_t fill) {
  for (int y = 0; y < n; ++y) {
    if (from != nullptr) {
      std::memcpy(to + y * to_pitch, from + static_cast<ptrdiff_t>(y) * from_pitch,
                  static_cast<size_t>(n));
    } else {
      std::memset(to + y * to_pitch, fill, static_cast<size_t>(n));
    }
  }
}

}  // namespace

void MpegVideoDecoder::ConcealMacroblocks(int32_t first, int32_t end) {
  const PictureBuffer* const reference =
      future_picture != current_picture ? future_picture : nullptr;
  const int32_t luma_pitch = static_cast<int32_t>(mb_columns) * 16;
  const int32_t chroma_pitch = static_cast<int32_t>(mb_columns) * 8;
  for (int32_t a = first < 0 ? 0 : first; a < end; ++a) {
    PlaceMacroblock(a);
    // Blocks 0 (standing for the whole 16 × 16 luminance area), 4 and 5, written where the
    // picture's samples go (its buffer, or its frame).
    for (const int index : {0, 4, 5}) {
      const bool luma = index == 0;
      const BlockOrigin at =
          luma ? BlockOrigin{placed.x, placed.y} : BlockOrigin{placed.x / 2, placed.y / 2};
      const int32_t from_pitch = luma ? luma_pitch : chroma_pitch;
      const uint8_t* from = nullptr;
      if (reference != nullptr) {
        const uint8_t* const plane = luma         ? reference->luma.get()
                                     : index == 4 ? reference->cb.get()
                                                  : reference->cr.get();
        from = plane + static_cast<ptrdiff_t>(at.y) * from_pitch + at.x;
      }
      ptrdiff_t to_pitch = 0;
      uint8_t* const to = TargetAt(index, at, to_pitch);
      ConcealSquare(from, from_pitch, to, to_pitch, luma ? 16 : 8, luma ? Yv12BlackLuma : Yv12BlackChroma);
    }
  }
}

}  // namespace kelmira
