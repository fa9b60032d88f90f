// The kernels over the project's real clips: start codes where a plain byte scan finds them,
// and every macroblock of every picture parsed with the VLC tables and the block decoder.
#include <gtest/gtest.h>

#include <string>

#include "tests/mpeg1_kernels/clip_walker.h"
#include "tests/mpeg1_kernels/kernel_rig.h"

namespace kelmira::test {
namespace {

struct Clip {
  const char* name;
  int i, p, b;  // picture counts of the first video stream (tests/clips/README.md)
};

const Clip clips[] = {
    {"ibp_352x240.mpg", 8, 23, 59},
    {"ibp_352x240_25fps_10s.mpg", 21, 63, 166},
    {"odd_size_360x270.mpg", 5, 13, 32},
    {"intra_only_320x240.mpg", 50, 0, 0},
    {"p_only_large_motion_352x288.mpg", 4, 46, 0},
    {"qmatrix_352x240.mpg", 5, 13, 32},
    {"pal_720x576.mpg", 5, 13, 32},
    {"two_video.mpg", 5, 13, 32},
    {"audio_video.mpg", 7, 19, 49},
    {"mpeg2enc_352x288.mpg", 5, 13, 32},
};

std::vector<uint8_t> Video(const Clip& clip) {
  return ExtractVideo(ReadFile(std::string(KELMIRA_CLIPS) + "/" + clip.name));
}

std::vector<size_t> ByteScan(const std::vector<uint8_t>& video) {
  std::vector<size_t> offsets;
  for (size_t i = 0; i + 2 < video.size(); ++i) {
    if (video[i] == 0 && video[i + 1] == 0 && video[i + 2] == 1) offsets.push_back(i);
  }
  return offsets;
}

TEST(ClipStartCodes, NextStartCodeFindsEveryStartCodeAtItsByteOffset) {
  for (const Clip& clip : clips) {
    SCOPED_TRACE(clip.name);
    const std::vector<uint8_t> video = Video(clip);
    ASSERT_GT(video.size(), 1000u);
    const std::vector<size_t> offsets = ByteScan(video);
    // A buffer holding the whole stream gives exact positions; the decode thread's size
    // and the smallest one are checked by the bytes found at each start code.
    for (const uint32_t size : {static_cast<uint32_t>(video.size()) + 64, 80000u, 4u}) {
      SCOPED_TRACE(size);
      DecoderRig rig(video, size);
      BitReader& reader = rig.Reader();
      size_t found = 0;
      for (; found < offsets.size(); ++found) {
        if (reader.NextStartCode() != 1) break;
        const size_t at = offsets[found];
        if (size > video.size()) {
          ASSERT_EQ(rig.StreamBitPosition(), static_cast<int64_t>(at) * 8) << "start code " << found;
        }
        ASSERT_EQ(reader.ShowBits(32), BitsAt(video, at * 8, 32)) << "start code " << found;
        if (at + 8 <= video.size()) {
          reader.SkipBits(16);
          ASSERT_EQ(reader.ShowBits(32), BitsAt(video, at * 8 + 16, 32)) << "start code " << found;
          reader.SkipBits(8);
        } else {
          reader.SkipBits(24);
        }
      }
      EXPECT_EQ(found, offsets.size());
    }
  }
}

TEST(ClipMacroblocks, EveryPictureParsesToItsLastMacroblock) {
  for (const Clip& clip : clips) {
    SCOPED_TRACE(clip.name);
    const WalkResult walk = WalkClip(Video(clip));
    EXPECT_EQ(walk.failure, "");
    EXPECT_EQ(walk.pictures[0], clip.i);
    EXPECT_EQ(walk.pictures[1], clip.p);
    EXPECT_EQ(walk.pictures[2], clip.b);
    EXPECT_EQ(walk.complete_pictures, clip.i + clip.p + clip.b);
    EXPECT_GT(walk.blocks, 0);
    std::printf("%s: %lld macroblocks, %lld blocks\n", clip.name,
                static_cast<long long>(walk.macroblocks), static_cast<long long>(walk.blocks));
  }
}

}  // namespace
}  // namespace kelmira::test
