// Conceals macroblocks that damage has cost the current picture, with what the picture most
// likely showed there. In a P or B picture: the forward reference moved by the vector of the
// decoded macroblock above, or else by that of the co-located macroblock of the reference
// (motion goes on from picture to picture); without either, the co-located area of the
// newest reference. In a picture with no reference to take from (the first), the macroblock
// above is repeated, and the first row is mid-grey.
#include <cstring>

#include "mpeg1/mpeg_video_decoder.h"
#include "mpeg1/start_codes.h"

namespace kelmira {

namespace {

constexpr uint8_t MidGrey = 128;

// The n × n square at `to` (pitch `to_pitch`): copied from `from` (pitch `from_pitch`), or
// filled with `fill` when there is no `from`.
void ConcealSquare(const uint8_t* from, ptrdiff_t from_pitch, uint8_t* to, ptrdiff_t to_pitch,
                   int n, uint8_t fill) {
  for (int y = 0; y < n; ++y) {
    if (from != nullptr) {
      std::memcpy(to + y * to_pitch, from + y * from_pitch, static_cast<size_t>(n));
    } else {
      std::memset(to + y * to_pitch, fill, static_cast<size_t>(n));
    }
  }
}

// Whether the macroblock at column x, row y moved by (right, down) half-pels stays inside
// a picture of `columns` × `rows` macroblocks, in luminance and chrominance.
bool MovedInside(int32_t right, int32_t down, int32_t x, int32_t y, int32_t columns, int32_t rows) {
  const auto inside = [](const VectorParts& v, int32_t px, int32_t py, int32_t size, int32_t w,
                         int32_t h) {
    px += v.whole_x;
    py += v.whole_y;
    return px >= 0 && py >= 0 && px + size + v.half_x <= w && py + size + v.half_y <= h;
  };
  return inside(LumaVectorParts(right, down), x * 16, y * 16, 16, columns * 16, rows * 16) &&
         inside(ChromaVectorParts(right, down), x * 8, y * 8, 8, columns * 8, rows * 8);
}

}  // namespace

void MpegVideoDecoder::ConcealMacroblocks(int32_t first, int32_t end) {
  const uint32_t type = picture.picture_coding_type;
  const PictureBuffer* const newest =
      future_picture != current_picture ? future_picture : nullptr;
  // The reference a forward vector of this picture points into.
  const PictureBuffer* const forward = type == PPicture   ? newest
                                       : type == BPicture ? past_picture
                                                          : nullptr;
  const auto columns = static_cast<int32_t>(mb_columns);
  const auto rows = static_cast<int32_t>(mb_rows);
  if (first < 0) first = 0;
  if (first < end) FrameRowsRewrittenFrom(first);
  for (int32_t a = first; a < end; ++a) {
    const int32_t x = a % columns;
    const int32_t y = a / columns;
    if (forward != nullptr) {
      const MacroblockMotion* motion = nullptr;
      if (y > 0 && current_picture->motion[a - columns].has_vector) {
        motion = &current_picture->motion[a - columns];
      } else if (type == PPicture && forward->motion[a].has_vector) {
        motion = &forward->motion[a];
      }
      if (motion != nullptr && MovedInside(motion->right, motion->down, x, y, columns, rows)) {
        BuildPrediction(*forward, a, LumaVectorParts(motion->right, motion->down),
                        ChromaVectorParts(motion->right, motion->down));
        continue;
      }
    }
    PlaceMacroblock(a);
    // Blocks 0 (standing for the whole 16 × 16 luminance area), 4 and 5, written where the
    // picture's samples go (its buffer, or its frame).
    for (const int index : {0, 4, 5}) {
      const bool luma = index == 0;
      const BlockOrigin at =
          luma ? BlockOrigin{placed.x, placed.y} : BlockOrigin{placed.x / 2, placed.y / 2};
      const int n = luma ? 16 : 8;
      ptrdiff_t to_pitch = 0;
      uint8_t* const to = TargetAt(index, at, to_pitch);
      const uint8_t* from = nullptr;
      ptrdiff_t from_pitch = to_pitch;
      if (newest != nullptr) {
        from_pitch = luma ? columns * 16 : columns * 8;
        const uint8_t* const plane = luma         ? newest->luma.get()
                                     : index == 4 ? newest->cb.get()
                                                  : newest->cr.get();
        from = plane + at.y * from_pitch + at.x;
      } else if (y > 0) {
        from = to - n * to_pitch;  // the macroblock above, decoded or concealed before this
      }
      ConcealSquare(from, from_pitch, to, to_pitch, n, MidGrey);
    }
  }
}

}  // namespace kelmira
