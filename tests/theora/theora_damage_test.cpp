// Damaged Ogg Theora files: flipped bits, truncation, and packets spoiled behind valid page
// checksums (which reach libtheora itself). The source must end every run with a neutral
// result or one of its header texts; the sanitizer builds catch bad memory use and leaks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "tests/theora/test_support.h"
#include "tests/theora/theora_clip_writer.h"

namespace kelmira::test {
namespace {

bool IsHeaderText(const char* text) {
  for (const char* known : {"Error parsing Theora stream headers; 不正なストリーム？",
                            "Error parsing Vorbis stream headers; 不正なストリーム？",
                            "End of file while searching for codec headers."}) {
    if (std::strcmp(text, known) == 0) return true;
  }
  return false;
}

// Runs the source and checks that the run ended soundly; a hang shows as hitting the call
// bound, which lies far above any packet count these files can hold.
void ExpectSoundRun(const std::vector<uint8_t>& bytes, const std::string& what) {
  const int bound = 20000;
  const SourceRun run = RunSource(bytes, bound);
  if (run.thrown) {
    EXPECT_TRUE(IsHeaderText(run.thrown)) << what << ": threw " << run.thrown;
    return;
  }
  EXPECT_LT(run.decoded, bound) << what << ": DecodeFrame never gave false";
  for (const CapturedPicture& picture : run.pictures) {
    ASSERT_LE(picture.width, picture.frame_width) << what;
  }
}

std::vector<uint8_t> SmallClip() {
  ClipSpec spec;
  spec.coded_width = 64;
  spec.coded_height = 48;
  spec.pic_x = 2;
  spec.pic_y = 4;
  spec.pic_width = 60;
  spec.pic_height = 40;
  spec.frames = 24;
  spec.quality = 40;
  return MuxClip(Encode(spec), 3);
}

std::vector<uint8_t> ClipFile(const char* name) {
  return ReadFile(std::string(KELMIRA_CLIPS) + "/" + name);
}

struct DamageCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  int flips;        // damaged copies with flipped bits
  int truncations;  // truncation points spread over the file
};

class DamageTest : public testing::TestWithParam<DamageCase> {};

TEST_P(DamageTest, FlippedBitsEndSoundly) {
  const std::vector<uint8_t> original = GetParam().make();
  std::mt19937 random(20240611u);
  for (int i = 0; i < GetParam().flips; ++i) {
    std::vector<uint8_t> bytes = original;
    const int count = 1 + int(random() % 8);
    for (int k = 0; k < count; ++k) {
      bytes[random() % bytes.size()] ^= uint8_t(1u << (random() % 8));
    }
    ExpectSoundRun(bytes, "flip case " + std::to_string(i));
  }
}

TEST_P(DamageTest, TruncationEndsSoundly) {
  const std::vector<uint8_t> original = GetParam().make();
  const int points = GetParam().truncations;
  for (int i = 0; i < points; ++i) {
    // Dense over the headers at the start, then spread over the rest.
    const size_t size = i < points / 2 ? size_t(i) * 37 % std::min<size_t>(original.size(), 8192)
                                       : original.size() * size_t(i) / size_t(points);
    ExpectSoundRun(std::vector<uint8_t>(original.begin(), original.begin() + size),
                   "cut at " + std::to_string(size));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamageTest,
    testing::Values(DamageCase{"EncodedHere", SmallClip, 300, 120},
                    DamageCase{"TheoraWithVorbis", [] { return ClipFile("theora_vorbis_320x240.ogg"); }, 40, 40},
                    DamageCase{"OddWidth", [] { return ClipFile("theora_426x240.ogg"); }, 25, 25}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// Page checksums stop flipped bits before libtheora sees them; these packets are spoiled
// first and paged afterwards, so the decoder and the header parser meet the damage.
TEST(PacketDamageTest, SpoiledPacketsEndSoundly) {
  ClipSpec spec;
  spec.coded_width = 48;
  spec.coded_height = 32;
  spec.pic_width = 44;
  spec.pic_height = 30;
  spec.frames = 16;
  spec.quality = 30;
  const EncodedClip clip = Encode(spec);
  std::mt19937 random(777u);
  for (int i = 0; i < 400; ++i) {
    std::vector<OggPacketData> headers = clip.headers;
    std::vector<OggPacketData> frames = clip.frames;
    // Mostly data packets; one case in four spoils a header after its signature.
    const bool header = i % 4 == 0;
    std::vector<OggPacketData>& packets = header ? headers : frames;
    OggPacketData& packet = packets[random() % packets.size()];
    if (packet.bytes.size() <= 7) continue;
    const int count = 1 + int(random() % 6);
    for (int k = 0; k < count; ++k) {
      const size_t at = (header ? 7 : 0) + random() % (packet.bytes.size() - (header ? 7 : 0));
      packet.bytes[at] ^= uint8_t(1u << (random() % 8));
    }
    if (random() % 5 == 0) packet.bytes.resize(random() % packet.bytes.size());
    if (random() % 7 == 0) packet.granulepos = int64_t(random()) << 31 | random();
    ExpectSoundRun(Concatenate(MuxPages(headers, frames, 11, 1 + i % 4)),
                   "packet case " + std::to_string(i));
  }
}

}  // namespace
}  // namespace kelmira::test
