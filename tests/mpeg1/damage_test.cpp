// Damaged input: truncated clips and clips with flipped bits decode to an end or stop with
// one of the decoder's texts, within a number of steps the data can account for. Memory
// errors and leaks are what the sanitizer build of these tests finds.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>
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
// all its pictures from the video packets, the end code's 0xB9 included.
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
    EXPECT_TRUE(out.ended) << "bit " << bit << ": " << out.error;
    EXPECT_EQ(out.picture_count, clean.picture_count) << "bit " << bit;
  }
}

// A start code of the system layer damaged into the end code costs at most the packet it
// began; a real end code still ends the stream, trailing bytes unread, unless another file
// follows it at once.
TEST(DamagedInput, EndCodeInPlaceOfASystemStartCode) {
  const Bytes clip = ReadFileBytes(ClipPath("audio_video.mpg"));
  ASSERT_FALSE(clip.empty());
  const DecodeOutcome clean = DecodeBytes(clip);
  ASSERT_TRUE(clean.ended) << clean.error;
  // The system layer's start codes in file order: (offset, code).
  std::vector<std::pair<size_t, uint8_t>> codes;
  for (size_t at = 0; at + 6 <= clip.size();) {
    const uint8_t code = clip[at + 3];
    if (clip[at] != 0 || clip[at + 1] != 0 || clip[at + 2] != 1 || code < 0xB9) {
      ++at;
      continue;
    }
    codes.push_back({at, code});
    at += code == 0xBA ? 12 : code == 0xB9 ? 4 : 6 + (clip[at + 4] << 8 | clip[at + 5]);
  }
  auto nth = [&](uint8_t code, size_t n) {
    for (const auto& c : codes) {
      if (c.second == code && n-- == 0) return c.first;
    }
    return clip.size();
  };
  struct Case {
    const char* what;
    size_t at;
    bool same_pictures;  // every picture as in the clean clip, not only as many
  };
  const Case cases[] = {
      {"first pack", nth(0xBA, 0), true},
      {"the only system header", nth(0xBB, 0), true},
      {"a pack further on", nth(0xBA, 40), true},
      {"first audio packet", nth(0xC0, 0), true},
      {"an audio packet further on", nth(0xC0, 12), true},
      {"a video packet further on", nth(0xE0, 100), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(c.at, clip.size());
    Bytes damaged = clip;
    damaged[c.at + 3] = 0xB9;
    const DecodeOutcome out = DecodeBytes(damaged);
    EXPECT_TRUE(out.ended) << out.error;
    ASSERT_EQ(out.picture_count, clean.picture_count);
    if (!c.same_pictures) continue;
    for (size_t i = 0; i < out.pictures.size(); ++i) {
      const DecodedPicture& a = out.pictures[i];
      const DecodedPicture& b = clean.pictures[i];
      EXPECT_TRUE(a.timestamp == b.timestamp && a.y == b.y && a.u == b.u && a.v == b.v) << "picture " << i;
    }
  }
  // The stream has to begin with a sequence header, and the first video packet holds it:
  // the source refuses the file.
  Bytes first_video = clip;
  first_video[nth(0xE0, 0) + 3] = 0xB9;
  EXPECT_FALSE(DecodeBytes(first_video, false).accepted);

  // Two files joined end to end, the first closed by an end code, play one after the
  // other; bytes after the end code that begin no pack are not read, even where a whole
  // file follows them.
  const Bytes small = ReadFileBytes(ClipPath("odd_size_181x121.mpg"));
  ASSERT_FALSE(small.empty());
  const uint32_t alone = DecodeBytes(small, false).picture_count;
  ASSERT_GT(alone, 0u);
  Bytes joined = small;
  const uint8_t end_code[] = {0x00, 0x00, 0x01, 0xB9};
  joined.insert(joined.end(), end_code, end_code + 4);
  Bytes trailing = joined;
  joined.insert(joined.end(), small.begin(), small.end());
  EXPECT_EQ(DecodeBytes(joined, false).picture_count, 2 * alone);
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i) trailing.push_back(static_cast<uint8_t>(random()));
  trailing.insert(trailing.end(), small.begin(), small.end());
  EXPECT_EQ(DecodeBytes(trailing, false).picture_count, alone);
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
