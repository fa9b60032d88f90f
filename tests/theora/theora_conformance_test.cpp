// Every picture TheoraSource outputs for the committed clips (made by ffmpeg's libtheora
// encoder), cropped to the visible size, against ffmpeg's own decoding of the same clip.
#include <gtest/gtest.h>

#include <string>

#include "tests/theora/test_support.h"

namespace kelmira::test {
namespace {

struct ClipCase {
  const char* file;
  uint32_t width;
  uint32_t height;
  int64_t ticks_per_frame_numerator;  // ticks of picture i: i × this / denominator
  int64_t ticks_per_frame_denominator;
  bool exact_chroma;  // false for 4:4:4, which ffmpeg subsamples its own way
};

class ConformanceTest : public testing::TestWithParam<ClipCase> {};

TEST_P(ConformanceTest, PicturesMatchFfmpegsDecoding) {
  const ClipCase& c = GetParam();
  const std::string path = std::string(KELMIRA_CLIPS) + "/" + c.file;
  const SourceRun run = RunSource(ReadFile(path));
  ASSERT_TRUE(run.opened) << (run.thrown ? run.thrown : "refused");
  EXPECT_EQ(run.width, c.width);
  EXPECT_EQ(run.height, c.height);

  const auto reference = DecodeWithFfmpeg(path, c.width, c.height);
  ASSERT_FALSE(reference.empty()) << "ffmpeg could not decode " << path;
  ASSERT_EQ(run.pictures.size(), reference.size());
  EXPECT_EQ(run.decoded, int(reference.size()));

  const size_t luma = size_t{c.width} * c.height;
  double worst_chroma = 99;
  for (size_t i = 0; i < reference.size(); ++i) {
    const CapturedPicture& picture = run.pictures[i];
    // The frames are the visible size rounded up to 16, so nothing visible is cut off.
    ASSERT_EQ(picture.width, c.width);
    ASSERT_EQ(picture.height, c.height);
    EXPECT_EQ(picture.frame_width, (c.width + 15) / 16 * 16);
    // No unwritten sample reaches a driver's scaler or chroma filter past the picture.
    EXPECT_TRUE(picture.padding_repeats_edge) << "picture " << i;
    EXPECT_EQ(picture.timestamp,
              int64_t(i) * c.ticks_per_frame_numerator / c.ticks_per_frame_denominator);
    const std::vector<uint8_t> ours = Planar420(picture);
    ASSERT_EQ(ours.size(), reference[i].size());
    ASSERT_TRUE(std::equal(ours.begin(), ours.begin() + luma, reference[i].begin()))
        << "luma differs at picture " << i;
    if (c.exact_chroma) {
      ASSERT_TRUE(ours == reference[i]) << "chroma differs at picture " << i;
    } else {
      worst_chroma = std::min(worst_chroma, Psnr(ours.data() + luma, reference[i].data() + luma,
                                                 ours.size() - luma));
    }
  }
  if (!c.exact_chroma) {
    EXPECT_GT(worst_chroma, 40.0);
  }
  RecordProperty("worst_chroma_psnr", std::to_string(worst_chroma));
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ConformanceTest,
    testing::Values(ClipCase{"theora_vorbis_320x240.ogg", 320, 240, 400000, 1, true},
                    ClipCase{"theora_426x240.ogg", 426, 240, 400000, 1, true},
                    ClipCase{"theora_odd_273x201.ogg", 273, 201, 400000, 1, true},
                    ClipCase{"theora_ntsc_352x240.ogg", 352, 240, 10010000000, 30000, true},
                    ClipCase{"theora_444_320x240.ogg", 320, 240, 400000, 1, false},
                    ClipCase{"theora_352x240_3s.ogg", 352, 240, 400000, 1, true}),
    [](const testing::TestParamInfo<ClipCase>& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace kelmira::test
