// kelmira-decode --y4m on clips of odd width and height against ffmpeg's decoding (a black
// box): Theora pictures are exactly defined, so every plane must be equal; the MPEG-1
// decoders' inverse DCTs differ within IEEE 1180's limits, so the last column and row of
// each plane, which carry the odd size's own chroma samples, must be within 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::string ClipPath(const std::string& name) { return std::string(KELMIRA_CLIPS) + "/" + name; }

Bytes ReadAll(FILE* from) {
  Bytes bytes;
  char buffer[65536];
  size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, from)) > 0) bytes.insert(bytes.end(), buffer, buffer + count);
  return bytes;
}

Bytes RunCommand(const std::string& command) {
  FILE* const pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  Bytes out = ReadAll(pipe);
  return pclose(pipe) == 0 ? out : Bytes{};
}

// The pictures of a YUV4MPEG2 stream (Y, then Cb, then Cr each), and its header line.
struct Y4m {
  std::string header;
  std::vector<Bytes> pictures;
};

Y4m ParseY4m(const Bytes& bytes, size_t picture_size) {
  Y4m parsed;
  const std::string text(bytes.begin(), bytes.end());
  size_t at = text.find('\n');
  if (at == std::string::npos) return parsed;
  parsed.header = text.substr(0, at);
  ++at;
  while (at < text.size()) {
    if (text.compare(at, 6, "FRAME\n") != 0 || at + 6 + picture_size > bytes.size()) break;
    at += 6;
    parsed.pictures.emplace_back(bytes.begin() + at, bytes.begin() + at + picture_size);
    at += picture_size;
  }
  return parsed;
}

struct OddClip {
  const char* name;
  uint32_t width;
  uint32_t height;
  int tolerance;  // 0: every sample equal; else the largest difference on the last column and row
};

void PrintTo(const OddClip& clip, std::ostream* out) { *out << clip.name; }

class Y4mOddSize : public testing::TestWithParam<OddClip> {};

TEST_P(Y4mOddSize, LastColumnAndRowCarryTheirOwnColour) {
  const OddClip& c = GetParam();
  const uint32_t chroma_width = (c.width + 1) / 2;
  const uint32_t chroma_height = (c.height + 1) / 2;
  const size_t picture_size = size_t{c.width} * c.height + 2 * size_t{chroma_width} * chroma_height;

  const std::string y4m = testing::TempDir() + "/odd_size_" + std::to_string(getpid()) + ".y4m";
  ASSERT_EQ(std::system((std::string(KELMIRA_DECODE) + " --quiet --y4m '" + y4m + "' '" +
                         ClipPath(c.name) + "' 2>/dev/null").c_str()),
            0);
  std::ifstream in(y4m, std::ios::binary);
  const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(y4m.c_str());
  const Y4m ours = ParseY4m(written, picture_size);
  std::ostringstream size;
  size << "YUV4MPEG2 W" << c.width << " H" << c.height << " ";
  EXPECT_EQ(ours.header.rfind(size.str(), 0), 0u) << ours.header;

  // ffmpeg keeps a true left crop of a Theora picture only with -flags unaligned.
  const Bytes reference = RunCommand("ffmpeg -nostdin -v error -threads 1 -flags unaligned -i '" +
                                     ClipPath(c.name) +
                                     "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
  ASSERT_FALSE(reference.empty()) << "ffmpeg could not decode " << c.name;
  ASSERT_EQ(reference.size() % picture_size, 0u);
  ASSERT_EQ(ours.pictures.size(), reference.size() / picture_size);

  struct Plane {
    const char* name;
    size_t offset;
    uint32_t width;
    uint32_t height;
  };
  const size_t luma = size_t{c.width} * c.height;
  const Plane planes[] = {{"Y", 0, c.width, c.height},
                          {"Cb", luma, chroma_width, chroma_height},
                          {"Cr", luma + size_t{chroma_width} * chroma_height, chroma_width, chroma_height}};
  for (size_t i = 0; i < ours.pictures.size(); ++i) {
    const uint8_t* const mine = ours.pictures[i].data();
    const uint8_t* const theirs = reference.data() + i * picture_size;
    if (c.tolerance == 0) {
      ASSERT_TRUE(std::equal(mine, mine + picture_size, theirs)) << "picture " << i << " differs";
      continue;
    }
    for (const Plane& plane : planes) {
      int worst = 0;
      const auto compare = [&](uint32_t column, uint32_t row) {
        const size_t at = plane.offset + size_t{row} * plane.width + column;
        worst = std::max(worst, std::abs(int(mine[at]) - int(theirs[at])));
      };
      for (uint32_t row = 0; row < plane.height; ++row) compare(plane.width - 1, row);
      for (uint32_t column = 0; column < plane.width; ++column) compare(column, plane.height - 1);
      ASSERT_LE(worst, c.tolerance) << plane.name << " of picture " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, Y4mOddSize,
                         testing::Values(OddClip{"theora_odd_273x201.ogg", 273, 201, 0},
                                         OddClip{"odd_size_175x143.mpg", 175, 143, 1},
                                         OddClip{"odd_size_181x121.mpg", 181, 121, 1}),
                         [](const testing::TestParamInfo<OddClip>& info) {
                           std::string name = info.param.name;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
