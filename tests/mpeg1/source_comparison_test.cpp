// Pictures against what the encoder saw: clips of a fractal zoom whose source pictures ffmpeg
// makes again from the graph kept beside them (checked picture by picture against the kept
// MD5s). A decoder that reconstructs as the encoder predicted comes as close to the source as
// ffmpeg's decoding does; drift along a group of pictures leaves it several dB behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/mpeg1/test_support.h"
#include "tools/md5.h"

namespace kelmira::test {
namespace {

constexpr uint32_t Width = 352;
constexpr uint32_t Height = 288;
constexpr size_t PictureSize = Width * Height * 3 / 2;

struct Source {
  std::string graph;
  std::vector<std::string> md5s;  // one a picture
};

Source ReadSource(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  Source source;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("graph ", 0) == 0) {
      source.graph = line.substr(6);
    } else {
      source.md5s.push_back(line);
    }
  }
  return source;
}

// Mean over the pictures of their luma PSNR against the source.
double MeanLumaPsnr(const std::string& pictures, const std::string& source, size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    sum += LumaPsnr(reinterpret_cast<const uint8_t*>(pictures.data()) + i * PictureSize,
                    reinterpret_cast<const uint8_t*>(source.data()) + i * PictureSize,
                    Width * Height);
  }
  return sum / static_cast<double>(count);
}

struct SourceCase {
  const char* clip;
  size_t pictures;
  double most_behind;  // dB by which kelmira's mean PSNR may trail ffmpeg's
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.clip; }

class AgainstTheSource : public testing::TestWithParam<SourceCase> {};

TEST_P(AgainstTheSource, AsCloseAsFfmpeg) {
  const SourceCase& c = GetParam();
  const Source source = ReadSource(ClipPath("mandelbrot_352x288.source"));
  ASSERT_FALSE(source.graph.empty());
  ASSERT_GE(source.md5s.size(), c.pictures);

  const std::string made = RunCommand("ffmpeg -nostdin -v error -threads 1 -f lavfi -i '" +
                                      source.graph + "' -frames:v " +
                                      std::to_string(c.pictures) +
                                      " -pix_fmt yuv420p -f rawvideo -");
  ASSERT_EQ(made.size(), c.pictures * PictureSize) << "ffmpeg did not make the source";
  for (size_t i = 0; i < c.pictures; ++i) {
    Md5 md5;
    md5.Update(reinterpret_cast<const uint8_t*>(made.data()) + i * PictureSize, PictureSize);
    ASSERT_EQ(md5.HexDigest(), source.md5s[i])
        << "source picture " << i << " is not the one the clip was made from";
  }

  const std::string path = ClipPath(c.clip);
  const DecodeOutcome outcome = DecodeBytes(ReadFileBytes(path));
  ASSERT_TRUE(outcome.ended) << outcome.error;
  ASSERT_EQ(outcome.pictures.size(), c.pictures);
  ASSERT_EQ(outcome.width, Width);
  ASSERT_EQ(outcome.height, Height);
  std::string ours;
  for (const DecodedPicture& p : outcome.pictures) {
    ours.append(p.y.begin(), p.y.end());
    ours.append(p.u.begin(), p.u.end());
    ours.append(p.v.begin(), p.v.end());
  }
  const std::string theirs = RunCommand("ffmpeg -nostdin -v error -threads 1 -i '" + path +
                                        "' -map 0:v:0 -f rawvideo -pix_fmt yuv420p -");
  ASSERT_EQ(theirs.size(), c.pictures * PictureSize);

  const double kelmira = MeanLumaPsnr(ours, made, c.pictures);
  const double ffmpeg = MeanLumaPsnr(theirs, made, c.pictures);
  std::printf("%s: mean luma PSNR against the source, kelmira %.3f dB, ffmpeg %.3f dB\n",
              c.clip, kelmira, ffmpeg);
  EXPECT_GE(kelmira, ffmpeg - c.most_behind);
}

INSTANTIATE_TEST_SUITE_P(Clips, AgainstTheSource,
                         testing::Values(SourceCase{"gop15_352x288.mpg", 45, 0.1},
                                         SourceCase{"p_only_long_gop_352x288.mpg", 300, 0.2}),
                         [](const testing::TestParamInfo<SourceCase>& info) {
                           std::string name = info.param.clip;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace kelmira::test
