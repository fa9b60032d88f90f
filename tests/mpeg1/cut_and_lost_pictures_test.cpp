// Clips cut short and clips whose damage falls just before a picture header: every picture
// whose data is whole is shown as the whole file shows it, and no picture is lost to damage
// in the bits before its header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/memory_byte_stream.h"
#include "input/mpeg_stream_probe.h"
#include "input/system_stream_reader.h"
#include "tests/mpeg1/test_support.h"

namespace kelmira::test {
namespace {

// File offsets of the picture start codes (00 00 01 00) found whole in the system stream.
std::vector<size_t> PictureStartCodes(const Bytes& file) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 4 <= file.size(); ++i) {
    if (file[i] == 0 && file[i + 1] == 0 && file[i + 2] == 1 && file[i + 3] == 0) at.push_back(i);
  }
  return at;
}

bool SamePicture(const DecodedPicture& a, const DecodedPicture& b) {
  return a.timestamp == b.timestamp && a.y == b.y && a.u == b.u && a.v == b.v;
}

struct Clip {
  std::string name;
  Bytes file;
  DecodeOutcome whole;
  std::vector<size_t> pictures;  // start-code offsets
};

Clip LoadClip(const std::string& name, size_t head = 0) {
  Clip c{name, ReadFileBytes(ClipPath(name)), {}, {}};
  if (head != 0 && c.file.size() > head) c.file.resize(head);
  c.whole = DecodeBytes(c.file);
  c.pictures = PictureStartCodes(c.file);
  return c;
}

// A cut at `cut` bytes: the stream ends without a text; at least the pictures whose next
// picture header lies before the cut are shown, each as in the whole file; at most one shown
// picture differs from the whole file's, the one cut short, which is one of the last two.
void CheckCut(const Clip& clip, size_t cut) {
  SCOPED_TRACE(clip.name + " cut at " + std::to_string(cut));
  const Bytes part(clip.file.begin(), clip.file.begin() + static_cast<ptrdiff_t>(cut));
  const DecodeOutcome out = DecodeBytes(part);
  ASSERT_TRUE(out.ended) << out.error;
  size_t whole_pictures = 0;
  for (size_t i = 0; i + 1 < clip.pictures.size(); ++i) {
    if (clip.pictures[i + 1] + 4 <= cut) ++whole_pictures;
  }
  EXPECT_GE(out.pictures.size(), whole_pictures);
  ASSERT_LE(out.pictures.size(), clip.whole.pictures.size());
  size_t differing = 0;
  for (size_t i = 0; i < out.pictures.size(); ++i) {
    if (SamePicture(out.pictures[i], clip.whole.pictures[i])) continue;
    ++differing;
    EXPECT_GE(i + 2, out.pictures.size()) << "picture " << i << " differs";
  }
  EXPECT_LE(differing, 1u);
}

TEST(CutClips, EveryWholePictureBeforeTheCutIsShown) {
  // A clip of I, P and B pictures and one of I pictures only (each 48 KB: a few groups).
  for (const char* name : {"ibp_352x240.mpg", "intra_only_320x240.mpg"}) {
    const Clip clip = LoadClip(name, 49152);
    ASSERT_TRUE(clip.whole.ended) << clip.whole.error;
    ASSERT_GE(clip.pictures.size(), 4u);
    std::vector<size_t> cuts;
    // Around picture headers: inside the start code, inside the header, just after it.
    for (const size_t k : {size_t{1}, clip.pictures.size() / 2, clip.pictures.size() - 1}) {
      for (const size_t offset : {0, 2, 5, 9}) cuts.push_back(clip.pictures[k] + offset);
    }
    // Inside pictures' slices.
    for (int k = 1; k <= 4; ++k) cuts.push_back(clip.file.size() * k / 5 + 37 * k);
    for (const size_t cut : cuts) CheckCut(clip, cut);
  }
}

// A clip cut before its first picture is complete still shows that picture; one cut inside
// its first header, before any picture, stays refused.
TEST(CutClips, CutBeforeTheFirstPicture) {
  const Clip clip = LoadClip("intra_only_320x240.mpg", 49152);
  ASSERT_GE(clip.pictures.size(), 2u);
  const Bytes in_first(clip.file.begin(),
                       clip.file.begin() + static_cast<ptrdiff_t>(clip.pictures[0] + 200));
  const DecodeOutcome shown = DecodeBytes(in_first);
  EXPECT_TRUE(shown.ended) << shown.error;
  EXPECT_EQ(shown.pictures.size(), 1u);
  // Inside the sequence header the file is no stream to play; inside the group header the
  // first step that reads past the data stops with the text.
  size_t sequence_header = 0;
  while (!(clip.file[sequence_header] == 0 && clip.file[sequence_header + 1] == 0 &&
           clip.file[sequence_header + 2] == 1 && clip.file[sequence_header + 3] == 0xB3)) {
    ++sequence_header;
  }
  const Bytes in_sequence_header(
      clip.file.begin(), clip.file.begin() + static_cast<ptrdiff_t>(sequence_header + 6));
  EXPECT_FALSE(DecodeBytes(in_sequence_header).accepted);
  const Bytes in_group_header(clip.file.begin(),
                              clip.file.begin() + static_cast<ptrdiff_t>(clip.pictures[0] - 2));
  const DecodeOutcome refused = DecodeBytes(in_group_header);
  EXPECT_FALSE(refused.ended);
  EXPECT_EQ(refused.error, "Improper or missing sequence end code.");
  EXPECT_EQ(refused.picture_count, 0u);
}

// Every bit of the four bytes before some picture start codes flipped in turn: the picture
// after them is never lost (the damaged slice end must not swallow the next header), and
// the pictures after keep their times.
TEST(LostPictures, OneFlippedBitBeforeAPictureHeader) {
  for (const char* name : {"ibp_352x240.mpg", "mpeg2enc_352x288.mpg"}) {
    // Cut before a group header, so that no picture of the short clip misses pictures that
    // come before it in display order.
    const Bytes head = ReadFileBytes(ClipPath(name));
    size_t cut = 0;
    for (size_t i = 0; i + 4 <= head.size() && i < 98304; ++i) {
      if (head[i] == 0 && head[i + 1] == 0 && head[i + 2] == 1 && head[i + 3] == 0xB8) cut = i;
    }
    const Clip clip = LoadClip(name, cut);
    ASSERT_TRUE(clip.whole.ended) << clip.whole.error;
    ASSERT_GE(clip.pictures.size(), 6u);
    for (const size_t k : {size_t{2}, size_t{3}, clip.pictures.size() - 2}) {
      for (size_t bit = 0; bit < 32; ++bit) {
        SCOPED_TRACE(std::string(name) + " picture " + std::to_string(k) + " bit " +
                     std::to_string(bit));
        Bytes damaged = clip.file;
        damaged[clip.pictures[k] - 4 + bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
        const DecodeOutcome out = DecodeBytes(damaged);
        EXPECT_TRUE(out.ended) << out.error;
        ASSERT_EQ(out.pictures.size(), clip.whole.pictures.size());
        for (size_t i = 0; i < out.pictures.size(); ++i) {
          EXPECT_EQ(out.pictures[i].timestamp, clip.whole.pictures[i].timestamp) << i;
        }
      }
    }
  }
}

// The video elementary stream of a system stream.
Bytes VideoOf(const Bytes& file) {
  MemoryByteStream stream(file);
  MpegStreamProbe probe(&stream);
  Bytes video;
  if (!probe.Probe()) return video;
  SystemStreamReader* reader = probe.CreateReader(0);
  if (reader == nullptr) return video;
  uint8_t chunk[4096];
  for (uint32_t got; (got = reader->Read(chunk, sizeof chunk)) > 0;) {
    video.insert(video.end(), chunk, chunk + got);
  }
  return video;
}

// Offsets of the start codes `code` in a video elementary stream.
std::vector<size_t> StartCodes(const Bytes& video, uint8_t code) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 4 <= video.size(); ++i) {
    if (video[i] == 0 && video[i + 1] == 0 && video[i + 2] == 1 && video[i + 3] == code) {
      at.push_back(i);
    }
  }
  return at;
}

// One picture header taken out (from its start code to its first slice): every other
// picture is shown with the time it has in the whole stream.
TEST(LostPictures, PicturesAfterALostPictureKeepTheirTimes) {
  struct Case {
    const char* clip;
    size_t picture;  // in stream order
  };
  const Case cases[] = {
      {"ibp_352x240.mpg", 11},             // a B picture
      {"ibp_352x240.mpg", 40},             // a P picture, B pictures after it
      {"p_only_long_gop_352x288.mpg", 7},  // a P picture, predicted from by the next
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clip) + " picture " + std::to_string(c.picture));
    Bytes video = VideoOf(ReadFileBytes(ClipPath(c.clip)));
    const std::vector<size_t> pictures = StartCodes(video, 0x00);
    // A short stream: up to the second group header after the lost picture, or (in the
    // clip of one long group, without B pictures) ten pictures after it.
    ASSERT_GT(pictures.size(), c.picture + 10);
    size_t end = pictures[c.picture + 10];
    size_t groups_after = 0;
    for (const size_t g : StartCodes(video, 0xB8)) {
      if (g > pictures[c.picture] && ++groups_after == 2) end = g;
    }
    video.resize(end);
    const DecodeOutcome whole = DecodeBytes(SystemStream(video));
    ASSERT_TRUE(whole.ended) << whole.error;
    ASSERT_EQ(whole.pictures.size(), StartCodes(video, 0x00).size());

    const size_t header = pictures[c.picture];
    size_t first_slice = header + 4;
    while (!(video[first_slice] == 0 && video[first_slice + 1] == 0 &&
             video[first_slice + 2] == 1 && video[first_slice + 3] == 0x01)) {
      ++first_slice;
    }
    Bytes damaged(video.begin(), video.begin() + static_cast<ptrdiff_t>(header));
    damaged.insert(damaged.end(), video.begin() + static_cast<ptrdiff_t>(first_slice), video.end());
    const DecodeOutcome out = DecodeBytes(SystemStream(damaged));
    ASSERT_TRUE(out.ended) << out.error;

    // Its place in display order: the pictures of the groups before it, then its temporal
    // reference.
    size_t group_start = 0;
    for (const size_t g : StartCodes(video, 0xB8)) {
      if (g < header) group_start = g;
    }
    size_t before_group = 0;
    while (pictures[before_group] < group_start) ++before_group;
    const size_t lost = before_group + (video[header + 4] << 2 | video[header + 5] >> 6);
    ASSERT_LT(lost, whole.pictures.size());

    std::vector<int64_t> expected;
    for (const DecodedPicture& p : whole.pictures) expected.push_back(p.timestamp);
    expected.erase(expected.begin() + static_cast<ptrdiff_t>(lost));
    std::vector<int64_t> shown;
    for (const DecodedPicture& p : out.pictures) shown.push_back(p.timestamp);
    EXPECT_EQ(shown, expected) << "lost picture " << lost;
  }
}

}  // namespace
}  // namespace kelmira::test
