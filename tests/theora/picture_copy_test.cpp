// The visible-picture copy on hand-made decoder buffers whose planes are exactly as large
// as they claim, so that any read outside them is caught by the address sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "theora/picture_copy.h"

namespace kelmira {
namespace {

constexpr uint8_t Untouched = 0xee;

// A decoder picture of the given plane sizes. Sample values are a closed form of their
// position, so the expected copy is known without a second implementation.
class DecodedPicture {
 public:
  DecodedPicture(int width, int height, int chroma_width, int chroma_height, bool bottom_up)
      : luma(size_t(width) * height), cb(size_t(chroma_width) * chroma_height),
        cr(size_t(chroma_width) * chroma_height) {
    buffer.y_width = width;
    buffer.y_height = height;
    buffer.uv_width = chroma_width;
    buffer.uv_height = chroma_height;
    Fill(luma, width, height, 0, bottom_up, buffer.y, buffer.y_stride);
    Fill(cb, chroma_width, chroma_height, 1, bottom_up, buffer.u, buffer.uv_stride);
    Fill(cr, chroma_width, chroma_height, 2, bottom_up, buffer.v, buffer.uv_stride);
  }

  static uint8_t Value(int plane, int x, int y) { return uint8_t(x + 2 * y + 50 * plane); }

  yuv_buffer buffer{};

 private:
  // Rows are stored top first, or bottom first with the picture's top row addressed and a
  // negative stride, as libtheora hands them out.
  static void Fill(std::vector<uint8_t>& samples, int width, int height, int plane,
                   bool bottom_up, unsigned char*& top, int& stride) {
    for (int y = 0; y < height; ++y) {
      const int row = bottom_up ? height - 1 - y : y;
      for (int x = 0; x < width; ++x) samples[size_t(row) * width + x] = Value(plane, x, y);
    }
    top = samples.data() + (bottom_up ? size_t(height - 1) * width : 0);
    stride = bottom_up ? -width : width;
  }

  std::vector<uint8_t> luma, cb, cr;
};

struct Frame {
  Frame(uint32_t width, uint32_t height, int32_t pitch)
      : bytes(size_t(pitch) * height * 3 / 2, Untouched), target{bytes.data(), width, height, pitch} {}
  uint8_t Y(uint32_t x, uint32_t y) const { return bytes[size_t(y) * target.pitch + x]; }
  uint8_t V(uint32_t x, uint32_t y) const {
    return bytes[size_t(target.pitch) * target.height + size_t(y) * (target.pitch / 2) + x];
  }
  uint8_t U(uint32_t x, uint32_t y) const {
    const size_t v_size = (size_t(target.pitch / 2) * target.height) / 2;
    return bytes[size_t(target.pitch) * target.height + v_size + size_t(y) * (target.pitch / 2) + x];
  }
  std::vector<uint8_t> bytes;
  FrameTarget target;
};

struct CopyCase {
  const char* name;
  int chroma_shift_x;  // 1 when chroma has half the luma width
  int chroma_shift_y;
  bool bottom_up;
};

class PictureCopyTest : public testing::TestWithParam<CopyCase> {};

// Every frame sample shows the source at its own place: luma copied, chroma taken from the
// same picture position and averaged over the samples a 4:2:0 sample covers. An odd width
// or height keeps its last chroma column and row, made from the one source column or row
// it covers. The frame's padding past the area repeats the area's edge samples.
TEST_P(PictureCopyTest, VisibleAreaLandsInTheFramePlanes) {
  const CopyCase& c = GetParam();
  const int width = 64, height = 48;
  DecodedPicture picture(width, height, width >> c.chroma_shift_x, height >> c.chroma_shift_y,
                         c.bottom_up);
  for (const VisibleArea area : {VisibleArea{6, 10, 40, 30}, VisibleArea{6, 10, 41, 31}}) {
    SCOPED_TRACE(testing::Message() << area.width << "x" << area.height);
    Frame frame(48, 32, 64);  // pitch wider than the frame, frame larger than the area
    CopyVisiblePicture(picture.buffer, area, frame.target);

    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 48; ++x) {
        const int from_x = 6 + int(std::min(x, area.width - 1));
        const int from_y = 10 + int(std::min(y, area.height - 1));
        ASSERT_EQ(frame.Y(x, y), DecodedPicture::Value(0, from_x, from_y)) << x << "," << y;
      }
    const uint32_t last_column = (area.width + 1) / 2 - 1;
    const uint32_t last_row = (area.height + 1) / 2 - 1;
    const int right = 6 + int(area.width) - 1;  // the area's last luma column and row
    const int bottom = 10 + int(area.height) - 1;
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 24; ++x) {
        const int cx = int(std::min(x, last_column));
        const int cy = int(std::min(y, last_row));
        // Source chroma columns and rows this sample covers, inside the area.
        const int x0 = c.chroma_shift_x ? 3 + cx : 6 + 2 * cx;
        const int y0 = c.chroma_shift_y ? 5 + cy : 10 + 2 * cy;
        const int x1 = c.chroma_shift_x ? x0 : std::min(x0 + 1, right);
        const int y1 = c.chroma_shift_y ? y0 : std::min(y0 + 1, bottom);
        for (int plane : {1, 2}) {
          const int sum = DecodedPicture::Value(plane, x0, y0) + DecodedPicture::Value(plane, x1, y0) +
                          DecodedPicture::Value(plane, x0, y1) + DecodedPicture::Value(plane, x1, y1);
          const uint8_t expected = uint8_t((sum + 2) >> 2);
          ASSERT_EQ(plane == 1 ? frame.U(x, y) : frame.V(x, y), expected)
              << "plane " << plane << " at " << x << "," << y;
        }
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PictureCopyTest,
                         testing::Values(CopyCase{"Yuv420", 1, 1, false},
                                         CopyCase{"Yuv420BottomUp", 1, 1, true},
                                         CopyCase{"Yuv422", 1, 0, false},
                                         CopyCase{"Yuv422BottomUp", 1, 0, true},
                                         CopyCase{"Yuv444", 0, 0, false},
                                         CopyCase{"Yuv444BottomUp", 0, 0, true}),
                         [](const testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

TEST(PictureCopyTest, FrameNarrowerThanTheVisibleAreaTakesItsOwnWidth) {
  DecodedPicture picture(432, 240, 216, 120, true);
  Frame frame(416, 240, 416);
  CopyVisiblePicture(picture.buffer, VisibleArea{0, 0, 426, 240}, frame.target);
  EXPECT_EQ(frame.Y(415, 239), DecodedPicture::Value(0, 415, 239));
  EXPECT_EQ(frame.V(207, 119), DecodedPicture::Value(2, 207, 119));
  EXPECT_EQ(frame.U(207, 119), DecodedPicture::Value(1, 207, 119));
}

struct HostileArea {
  const char* name;
  VisibleArea area;
  uint32_t luma_columns;  // expected copied extent
  uint32_t luma_rows;
};

class HostileAreaTest : public testing::TestWithParam<HostileArea> {};

// Offsets and sizes from a header that do not fit the decoded planes: only what lies inside
// them is copied, and nothing outside them is read.
TEST_P(HostileAreaTest, CopyStaysInsideThePlanes) {
  const HostileArea& c = GetParam();
  for (int shift : {0, 1}) {
    DecodedPicture picture(32, 32, 32 >> shift, 32 >> shift, shift == 1);
    Frame frame(64, 64, 64);
    CopyVisiblePicture(picture.buffer, c.area, frame.target);
    uint32_t columns = 0, rows = 0;
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x)
        if (frame.Y(x, y) != Untouched) {
          columns = std::max(columns, x + 1);
          rows = std::max(rows, y + 1);
        }
    EXPECT_EQ(columns, c.luma_columns);
    EXPECT_EQ(rows, c.luma_rows);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Areas, HostileAreaTest,
    testing::Values(HostileArea{"LargerThanThePicture", {0, 0, 4000, 4000}, 32, 32},
                    HostileArea{"OffsetPastTheRight", {40, 0, 16, 16}, 0, 0},
                    HostileArea{"OffsetPastTheBottom", {0, 33, 16, 16}, 0, 0},
                    HostileArea{"OverhangingTheCorner", {20, 24, 30, 30}, 12, 8},
                    HostileArea{"HugeOffsets", {0xfffffff0u, 0xfffffff0u, 64, 64}, 0, 0}),
    [](const testing::TestParamInfo<HostileArea>& info) { return info.param.name; });

TEST(PictureCopyTest, BadFrameOrPictureCopiesNothing) {
  DecodedPicture picture(32, 32, 16, 16, false);
  Frame frame(32, 32, 32);
  FrameTarget no_pitch = frame.target;
  no_pitch.pitch = 0;
  CopyVisiblePicture(picture.buffer, {0, 0, 32, 32}, no_pitch);
  yuv_buffer empty{};
  CopyVisiblePicture(empty, {0, 0, 32, 32}, frame.target);
  for (uint8_t b : frame.bytes) ASSERT_EQ(b, Untouched);
}

}  // namespace
}  // namespace kelmira
