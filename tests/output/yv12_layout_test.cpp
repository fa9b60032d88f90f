#include "output/yv12_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kelmira {
namespace {

TEST(Yv12Layout, PlaneOffsetsAndChromaSizes) {
  struct Case {
    Yv12Layout layout;
    size_t v_offset;
    size_t u_offset;
    uint32_t chroma_width;
    uint32_t chroma_height;
  };
  const Case cases[] = {
      {{320, 240, 320}, 76800, 96000, 160, 120},  // a system-memory frame: 115,200 bytes
      {{352, 240, 384}, 92160, 115200, 176, 120},  // a pitch wider than the width
      {{35, 21, 48}, 1008, 1272, 18, 11},          // odd: a chroma row and column of their own
      {{34, 21, 48}, 1008, 1272, 17, 11},          // odd height only
      {{35, 20, 48}, 960, 1200, 18, 10},           // odd width only
      {{1, 1, 2}, 2, 3, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layout.width << "x" << c.layout.height << " pitch "
                                    << c.layout.pitch);
    EXPECT_EQ(c.layout.VOffset(), c.v_offset);
    EXPECT_EQ(c.layout.UOffset(), c.u_offset);
    EXPECT_EQ(c.layout.ChromaPitch(), c.layout.pitch / 2);
    EXPECT_EQ(c.layout.ChromaWidth(), c.chroma_width);
    EXPECT_EQ(c.layout.ChromaHeight(), c.chroma_height);
    // The V plane ends where the U plane starts, and the storage holds the U plane and a
    // clear of pitch × height × 3/2 bytes.
    const Yv12Layout& l = c.layout;
    EXPECT_EQ(l.UOffset() - l.VOffset(), size_t{l.ChromaPitch()} * l.ChromaHeight());
    EXPECT_EQ(l.EndOffset() - l.UOffset(), size_t{l.ChromaPitch()} * l.ChromaHeight());
    EXPECT_GE(l.StorageBytes(), size_t{l.pitch} * l.height * 3 / 2);
    EXPECT_GE(l.StorageBytes(), l.EndOffset());
  }
  EXPECT_EQ(Yv12Layout::FromLock(16, 16, -32).pitch, 0u);
}

// A picture of `layout` in a buffer with guard bytes after it, every byte numbered.
struct Picture {
  Picture(Yv12Layout layout, uint8_t seed) : layout(layout), bytes(layout.StorageBytes() + 64) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(seed + i * 13);
  }
  Yv12Layout layout;
  std::vector<uint8_t> bytes;
};

TEST(Yv12Layout, CopyMovesTheAreaAndHalfItRoundedUpInChromaAndNothingElse) {
  struct Case {
    Yv12Layout from;
    Yv12Layout to;
    uint32_t width;
    uint32_t height;
  };
  const Case cases[] = {
      {{352, 240, 352}, {640, 480, 640}, 352, 240},  // a frame into a larger overlay
      {{720, 576, 720}, {640, 480, 672}, 640, 480},  // cut to the overlay, wide pitch
      {{37, 23, 38}, {35, 25, 48}, 35, 23},          // odd both ways
      {{16, 16, 16}, {16, 16, 16}, 1, 1},            // one sample of each plane
      {{288, 272, 288}, {288, 272, 320}, 273, 201},  // an odd picture in whole frames
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Picture from(c.from, 1);
    Picture to(c.to, 200);
    const std::vector<uint8_t> before = to.bytes;
    CopyYv12Area(c.from.PlanesAt(from.bytes.data()), c.to.PlanesAt(to.bytes.data()), c.width,
                 c.height);
    // Expected bytes by the layout rule, written out with the design's offsets.
    std::vector<uint8_t> expected = before;
    for (uint32_t row = 0; row < c.height; ++row) {
      for (uint32_t column = 0; column < c.width; ++column) {
        expected[row * c.to.pitch + column] = from.bytes[row * c.from.pitch + column];
      }
    }
    // Chroma planes (H + 1) / 2 rows at P / 2, and (W + 1) / 2 × (H + 1) / 2 of the area.
    const size_t to_v = size_t{c.to.pitch} * c.to.height;
    const size_t from_v = size_t{c.from.pitch} * c.from.height;
    const size_t to_planes[] = {to_v, to_v + size_t{c.to.pitch / 2} * ((c.to.height + 1) / 2)};
    const size_t from_planes[] = {from_v,
                                  from_v + size_t{c.from.pitch / 2} * ((c.from.height + 1) / 2)};
    for (int plane = 0; plane < 2; ++plane) {
      for (uint32_t row = 0; row < (c.height + 1) / 2; ++row) {
        for (uint32_t column = 0; column < (c.width + 1) / 2; ++column) {
          expected[to_planes[plane] + row * (c.to.pitch / 2) + column] =
              from.bytes[from_planes[plane] + row * (c.from.pitch / 2) + column];
        }
      }
    }
    EXPECT_EQ(to.bytes, expected);
  }
}

// Every sample past the area repeats the area's nearest edge sample, in each plane, and
// nothing outside the full picture changes.
TEST(Yv12Layout, EdgesExtendIntoThePadding) {
  struct Case {
    Yv12Layout layout;
    uint32_t width;
    uint32_t height;
    uint32_t full_width;
    uint32_t full_height;
  };
  const Case cases[] = {
      {{432, 240, 448}, 426, 240, 432, 240},  // padding columns only
      {{288, 272, 288}, 273, 201, 288, 272},  // odd both ways, padding rows too
      {{32, 32, 32}, 32, 17, 32, 32},         // padding rows only
      {{32, 32, 32}, 1, 1, 32, 32},           // a single sample fills everything
      {{32, 32, 32}, 32, 32, 32, 32},         // no padding: nothing changes
      {{32, 32, 32}, 0, 0, 32, 32},           // no area: nothing changes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in " << c.full_width
                                    << "x" << c.full_height);
    Picture picture(c.layout, 7);
    const std::vector<uint8_t> before = picture.bytes;
    const Yv12Planes planes = c.layout.PlanesAt(picture.bytes.data());
    ExtendYv12Edges(planes, c.width, c.height, c.full_width, c.full_height);
    std::vector<uint8_t> expected = before;
    const auto extend = [&](size_t offset, size_t pitch, uint32_t w, uint32_t h, uint32_t full_w,
                            uint32_t full_h) {
      if (w == 0 || h == 0) return;
      for (uint32_t row = 0; row < full_h; ++row) {
        for (uint32_t column = 0; column < full_w; ++column) {
          const size_t source = offset + std::min(row, h - 1) * pitch + std::min(column, w - 1);
          expected[offset + row * pitch + column] = before[source];
        }
      }
    };
    const auto half = [](uint32_t n) { return (n + 1) / 2; };
    extend(0, c.layout.pitch, c.width, c.height, c.full_width, c.full_height);
    for (const size_t offset : {c.layout.VOffset(), c.layout.UOffset()}) {
      extend(offset, c.layout.ChromaPitch(), half(c.width), half(c.height), half(c.full_width),
             half(c.full_height));
    }
    EXPECT_EQ(picture.bytes, expected);
  }
}

}  // namespace
}  // namespace kelmira
