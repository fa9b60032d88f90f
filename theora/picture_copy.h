// Copies the visible part of a decoded Theora picture into a YV12 frame, cropping it to the
// visible area and to the frame, and subsampling 4:2:2 and 4:4:4 chroma to 4:2:0.
#pragma once

#include <cstdint>

#include <theora/theora.h>

namespace kelmira {

// The visible picture inside the decoded frame, in luma samples.
struct VisibleArea {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// A locked YV12 frame, in the YV12 layout at `pitch` (output/yv12_layout.h).
struct FrameTarget {
  uint8_t* address = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t pitch = 0;
};

// Any thread; never blocks. Copies min(frame, visible) luma columns and rows, and half as
// many chroma ones rounded up, so an odd size keeps its last chroma column and row. The
// frame's samples past the visible picture (its padding to a multiple of 16) are filled
// from the picture's edge. Reads only inside the planes `picture` describes (strides may be
// negative), whatever `area` says; an area that does not fit them is copied only as far as
// it does, and the rest of the frame keeps what it held.
void CopyVisiblePicture(const yuv_buffer& picture, const VisibleArea& area,
                        const FrameTarget& frame);

}  // namespace kelmira
