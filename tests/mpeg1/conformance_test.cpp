// Real clips from two encoders against ffmpeg's decoding of the same clips (used as a black
// box): the same pictures in the same order, and luma PSNR per picture type and on average
// no lower than just under what this decoder measured. Both decoders reconstruct as the
// standard defines, but their inverse DCTs differ within IEEE 1180's limits, so pictures are
// close, not identical; a wrong code table entry, a broken predictor or drift along a group
// of pictures drops the PSNR far below these bounds. Also compares kelmira-decode's
// per-picture MD5 lines with the checked-in references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

#include "tests/mpeg1/test_support.h"

namespace kelmira::test {
namespace {

struct ConformanceCase {
  const char* clip;
  double min_i;  // lowest luma PSNR allowed per picture type, dB
  double min_p;
  double min_b;
  double min_average;  // over all pictures
};

void PrintTo(const ConformanceCase& c, std::ostream* os) { *os << c.clip; }

class Conformance : public testing::TestWithParam<ConformanceCase> {};

TEST_P(Conformance, MatchesFfmpegPictureForPicture) {
  const ConformanceCase& c = GetParam();
  const std::string path = ClipPath(c.clip);
  const DecodeOutcome outcome = DecodeBytes(ReadFileBytes(path));
  ASSERT_TRUE(outcome.accepted);
  EXPECT_TRUE(outcome.ended) << outcome.error;
  EXPECT_EQ(outcome.error, "");

  const std::string reference = RunCommand("ffmpeg -v error -threads 1 -i '" + path +
                                           "' -map 0:v:0 -f rawvideo -pix_fmt yuv420p -");
  std::istringstream types(RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                      "frame=pict_type -of csv=p=0 '" + path + "'"));
  const size_t w = outcome.width, h = outcome.height;
  const size_t picture_size = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
  ASSERT_GT(reference.size(), 0u) << "ffmpeg gave no pictures";
  ASSERT_EQ(outcome.pictures.size(), reference.size() / picture_size);

  double total = 0;
  std::map<char, double> lowest;
  std::map<char, double> sum;
  std::map<char, int> count;
  std::string type;
  for (size_t i = 0; i < outcome.pictures.size(); ++i) {
    ASSERT_TRUE(types >> type);
    const double psnr = LumaPsnr(outcome.pictures[i].y.data(),
                                 reinterpret_cast<const uint8_t*>(reference.data()) + i * picture_size, w * h);
    const char t = type.empty() ? '?' : type[0];
    if (lowest.count(t) == 0 || psnr < lowest[t]) lowest[t] = psnr;
    sum[t] += psnr;
    total += psnr;
    ++count[t];
    const double bound = t == 'I' ? c.min_i : (t == 'P' ? c.min_p : c.min_b);
    EXPECT_GE(psnr, bound) << "picture " << i << " (" << t << ")";
  }
  for (const auto& [t, psnr] : lowest) {
    std::printf("%s %c: %d pictures, lowest PSNR %.2f dB, average %.2f dB\n", c.clip, t,
                count[t], psnr, sum[t] / count[t]);
  }
  EXPECT_GE(total / outcome.pictures.size(), c.min_average);
}

// Bounds 0.3 dB under the lowest and the average PSNR measured, rounded down to 0.1 dB.
INSTANTIATE_TEST_SUITE_P(
    Clips, Conformance,
    testing::Values(ConformanceCase{"ibp_352x240.mpg", 67.3, 65.6, 65.5, 68.1},
                    ConformanceCase{"odd_size_360x270.mpg", 58.8, 58.8, 58.7, 62.7},
                    ConformanceCase{"intra_only_320x240.mpg", 65.7, 99, 99, 69.8},
                    ConformanceCase{"p_only_large_motion_352x288.mpg", 70.4, 64.6, 99, 77.2},
                    ConformanceCase{"qmatrix_352x240.mpg", 68.4, 65.7, 65.8, 68},
                    ConformanceCase{"pal_720x576.mpg", 70.9, 70.5, 70.4, 71.6},
                    ConformanceCase{"two_video.mpg", 67, 65.6, 65.7, 67.9},
                    ConformanceCase{"audio_video.mpg", 67, 65.6, 65.7, 68.3},
                    ConformanceCase{"mpeg2enc_352x288.mpg", 68.8, 65.7, 66, 68.4},
                    ConformanceCase{"ibp_352x240_25fps_10s.mpg", 67.4, 65.6, 65.8, 68.7},
                    ConformanceCase{"p_only_long_gop_352x288.mpg", 59.2, 54.8, 99, 56.2},
                    ConformanceCase{"gop15_352x288.mpg", 59.2, 59.2, 59.2, 60.9}),
    [](const testing::TestParamInfo<ConformanceCase>& info) {
      std::string name = info.param.clip;
      return name.substr(0, name.find('.'));
    });

class FrameMd5 : public testing::TestWithParam<const char*> {};

TEST_P(FrameMd5, ToolOutputMatchesTheReference) {
  const std::string clip = GetParam();
  int status = -1;
  const std::string lines = RunCommand(std::string(KELMIRA_DECODE) + " --quiet --framemd5 '" +
                                           ClipPath(clip) + "' 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
  const std::string name = clip.substr(0, clip.find('.'));
  const Bytes expected = ReadFileBytes(std::string(KELMIRA_MD5_DIR) + "/" + name + ".framemd5");
  ASSERT_FALSE(expected.empty()) << "no reference for " << clip;
  EXPECT_EQ(lines, std::string(expected.begin(), expected.end()));
}

INSTANTIATE_TEST_SUITE_P(Clips, FrameMd5,
                         testing::Values("ibp_352x240.mpg", "odd_size_360x270.mpg",
                                         "intra_only_320x240.mpg",
                                         "p_only_large_motion_352x288.mpg", "qmatrix_352x240.mpg",
                                         "pal_720x576.mpg", "two_video.mpg", "audio_video.mpg",
                                         "mpeg2enc_352x288.mpg", "ibp_352x240_25fps_10s.mpg",
                                         "p_only_long_gop_352x288.mpg", "gop15_352x288.mpg"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

TEST(KelmiraDecode, ExitStatusAndSummary) {
  int status = -1;
  const std::string tool = KELMIRA_DECODE;
  std::string err = RunCommand(tool + " '" + ClipPath("ibp_352x240.mpg") + "' 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(err.find("90 pictures, 352x240, "), std::string::npos) << err;
  err = RunCommand(tool + " --quiet '" + ClipPath("bare_video.m1v") + "' 2>&1", &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.find("not an MPEG-1 system stream or Ogg Theora file"), std::string::npos) << err;
  RunCommand(tool + " --bogus x 2>&1", &status);
  EXPECT_EQ(status, 2);
  // A Y4M stream with the video size and the NTSC rate as a fraction.
  // One name a process: builds of other trees may run this test at the same time.
  const std::string y4m = testing::TempDir() + "/kelmira_decode_test_" + std::to_string(getpid()) + ".y4m";
  RunCommand(tool + " --quiet --y4m '" + y4m + "' '" + ClipPath("odd_size_360x270.mpg") + "' 2>&1", &status);
  EXPECT_EQ(status, 0);
  const Bytes written = ReadFileBytes(y4m);
  const std::string header(written.begin(), written.end());
  EXPECT_EQ(header.substr(0, header.find('\n')), "YUV4MPEG2 W360 H270 F25:1 Ip A0:0 C420jpeg");
  EXPECT_EQ(written.size(), header.find('\n') + 1 + 50 * (6 + 360 * 270 + 2 * 180 * 135));
  RunCommand(tool + " --quiet --y4m '" + y4m + "' '" + ClipPath("ibp_352x240.mpg") + "' 2>&1", &status);
  const Bytes ntsc = ReadFileBytes(y4m);
  EXPECT_EQ(std::string(ntsc.begin(), ntsc.begin() + 31), "YUV4MPEG2 W352 H240 F30000:1001");
  std::remove(y4m.c_str());
}

}  // namespace
}  // namespace kelmira::test
