// Damaged input: truncated clips and clips with flipped bits decode to an end or stop with
// one of the decoder's texts, within a number of steps the data can account for. Memory
// errors and leaks are what the sanitizer build of these tests finds.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "tests/mpeg1/test_support.h"

namespace kelmira::test {
namespace {

void ExpectCleanOutcome(const DecodeOutcome& out, const std::string& what) {
  static const std::set<std::string> texts = {
      "", "Improper or missing sequence end code.", "Fatal error. Ring buffer full.",
      "Not supported - D Frame", "This is not an MPEG stream."};
  EXPECT_FALSE(out.step_limit_hit) << what;
  EXPECT_TRUE(texts.count(out.error) == 1) << what << ": " << out.error;
  if (out.accepted) {
    EXPECT_TRUE(out.ended || !out.error.empty()) << what;
  }
}

TEST(DamagedInput, TruncatedClips) {
  for (const char* clip : {"ibp_352x240.mpg", "mpeg2enc_352x288.mpg"}) {
    const Bytes whole = ReadFileBytes(ClipPath(clip));
    ASSERT_FALSE(whole.empty());
    for (int k = 1; k <= 24; ++k) {
      const size_t cut = whole.size() * k / 25 + k * 7;
      const Bytes part(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(std::min(cut, whole.size())));
      ExpectCleanOutcome(DecodeBytes(part, false), std::string(clip) + " cut at " + std::to_string(cut));
    }
  }
}

TEST(DamagedInput, FlippedBits) {
  // The first 48 KB of a clip with B pictures: a few groups of pictures, quick to decode.
  const Bytes whole = ReadFileBytes(ClipPath("ibp_352x240.mpg"));
  ASSERT_GT(whole.size(), 49152u);
  const Bytes head(whole.begin(), whole.begin() + 49152);
  std::mt19937 random(20240611);
  for (int variant = 0; variant < 300; ++variant) {
    Bytes damaged = head;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) {
      const size_t at = 40 + random() % (damaged.size() - 40);  // past the system header
      damaged[at] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
    ExpectCleanOutcome(DecodeBytes(damaged, false), "variant " + std::to_string(variant));
  }
}

// A clip whose only system header is damaged (any bit of its start code and length) plays
// all its pictures from the video packets, unless the damage makes it the end code.
TEST(DamagedInput, OneFlippedBitInTheSystemHeader) {
  const Bytes whole = ReadFileBytes(ClipPath("ibp_352x240.mpg"));
  ASSERT_GT(whole.size(), 49152u);
  const Bytes head(whole.begin(), whole.begin() + 49152);
  const DecodeOutcome clean = DecodeBytes(head, false);
  ASSERT_TRUE(clean.ended) << clean.error;
  size_t header = 0;
  while (!(head[header] == 0 && head[header + 1] == 0 && head[header + 2] == 1 &&
           head[header + 3] == 0xBB)) {
    ++header;
  }
  for (size_t bit = 0; bit < 48; ++bit) {
    Bytes damaged = head;
    damaged[header + bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    const DecodeOutcome out = DecodeBytes(damaged, false);
    if (damaged[header + 3] == 0xB9) {
      // Read as the end code, after which nothing is read.
      EXPECT_FALSE(out.accepted);
      continue;
    }
    EXPECT_TRUE(out.ended) << "bit " << bit << ": " << out.error;
    EXPECT_EQ(out.picture_count, clean.picture_count) << "bit " << bit;
  }
}

TEST(DamagedInput, RandomBytesAfterASequenceHeader) {
  std::mt19937 random(99);
  for (int variant = 0; variant < 60; ++variant) {
    VideoBuilder b;
    b.SequenceHeader(16 + 16 * (variant % 5), 16 + 16 * (variant % 3));
    b.Picture(0, 1 + variant % 3);
    b.Slice(1);
    for (int i = 0; i < 600; ++i) b.w.Put(random() & 0xFF, 8);
    ExpectCleanOutcome(DecodeBytes(SystemStream(b.w.bytes()), false),
                       "variant " + std::to_string(variant));
  }
}

}  // namespace
}  // namespace kelmira::test
