#include "output/yv12_layout.h"

#include <gtest/gtest.h>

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
      {{35, 21, 48}, 1008, 1260, 17, 10},          // odd: the U plane starts mid-row
      {{1, 1, 2}, 2, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layout.width << "x" << c.layout.height << " pitch "
                                    << c.layout.pitch);
    EXPECT_EQ(c.layout.VOffset(), c.v_offset);
    EXPECT_EQ(c.layout.UOffset(), c.u_offset);
    EXPECT_EQ(c.layout.ChromaPitch(), c.layout.pitch / 2);
    EXPECT_EQ(c.layout.ChromaWidth(), c.chroma_width);
    EXPECT_EQ(c.layout.ChromaHeight(), c.chroma_height);
    // Room for a clear of pitch × height × 3/2 bytes and for a chroma row below an odd
    // last luma row in the U plane.
    const Yv12Layout& l = c.layout;
    EXPECT_GE(l.StorageBytes(), size_t{l.pitch} * l.height * 3 / 2);
    EXPECT_GE(l.StorageBytes(), l.UOffset() + size_t{l.ChromaPitch()} * ((l.height + 1) / 2));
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

TEST(Yv12Layout, CopyMovesTheAreaAndHalfItInChromaAndNothingElse) {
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
      {{16, 16, 16}, {16, 16, 16}, 1, 1},            // no chroma at all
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
    const size_t to_v = size_t{c.to.pitch} * c.to.height;
    const size_t from_v = size_t{c.from.pitch} * c.from.height;
    const size_t to_planes[] = {to_v, to_v + size_t{c.to.pitch / 2} * c.to.height / 2};
    const size_t from_planes[] = {from_v, from_v + size_t{c.from.pitch / 2} * c.from.height / 2};
    for (int plane = 0; plane < 2; ++plane) {
      for (uint32_t row = 0; row < c.height / 2; ++row) {
        for (uint32_t column = 0; column < c.width / 2; ++column) {
          expected[to_planes[plane] + row * (c.to.pitch / 2) + column] =
              from.bytes[from_planes[plane] + row * (c.from.pitch / 2) + column];
        }
      }
    }
    EXPECT_EQ(to.bytes, expected);
  }
}

}  // namespace
}  // namespace kelmira
