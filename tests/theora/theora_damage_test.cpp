// Damaged Ogg Theora files: flipped bits, truncation, and packets spoiled behind valid page
// checksums (which reach libtheora itself). The source must end every run with a neutral
// result or one of its header texts; the sanitizer builds catch bad memory use and leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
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

// A clip of 24 pictures, a key frame every 4, three packets a page: data page j holds
// pictures 3j to 3j + 2.
struct PagedClip {
  EncodedClip clip;
  std::vector<std::vector<uint8_t>> pages;  // two header pages, then the data pages
  static constexpr int PacketsPerPage = 3;
  static constexpr int KeyframeInterval = 4;
  static constexpr size_t HeaderPages = 2;

  PagedClip() {
    ClipSpec spec;
    spec.coded_width = 64;
    spec.coded_height = 48;
    spec.pic_width = 61;
    spec.pic_height = 45;
    spec.frames = 24;
    spec.quality = 40;
    spec.keyframe_interval = KeyframeInterval;
    clip = Encode(spec);
    pages = MuxPages(clip.headers, clip.frames, 5, PacketsPerPage);
  }
};

int64_t TicksOfPicture(int index) { return int64_t(index) * 400000; }  // 25 pictures a second

// Checks a run over a damaged copy against the clean run: exactly the pictures `lost` are
// missing, every other picture keeps its time, and pictures before the first loss and
// from the next key frame after the last one are the clean pictures.
void ExpectOnlyLost(const SourceRun& damaged, const SourceRun& clean, const std::vector<int>& lost) {
  ASSERT_TRUE(damaged.opened);
  std::vector<int64_t> expected_times;
  for (size_t i = 0; i < clean.pictures.size(); ++i) {
    if (std::find(lost.begin(), lost.end(), int(i)) == lost.end()) {
      expected_times.push_back(clean.pictures[i].timestamp);
    }
  }
  std::vector<int64_t> times;
  for (const CapturedPicture& picture : damaged.pictures) times.push_back(picture.timestamp);
  ASSERT_EQ(times, expected_times);
  const int first_lost = lost.front();
  const int recovered = (lost.back() / PagedClip::KeyframeInterval + 1) * PagedClip::KeyframeInterval;
  for (const CapturedPicture& picture : damaged.pictures) {
    const int index = int(picture.timestamp / TicksOfPicture(1));
    if (index < first_lost || index >= recovered) {
      EXPECT_TRUE(Planar420(picture) == Planar420(clean.pictures[index])) << "picture " << index;
    }
  }
}

struct PageDamage {
  const char* name;
  // Changes the pages of the clip; `page` is the index of the data page to damage.
  std::function<void(std::vector<std::vector<uint8_t>>& pages, size_t page)> apply;
};

class PageDamageTest : public testing::TestWithParam<PageDamage> {};

// A damaged or missing page costs its own pictures, wherever it lies: libogg skips it
// (bad checksum, lost capture pattern) or reports the gap (missing page), and the pictures
// after it are decoded and stamped from the granule positions of their pages.
TEST_P(PageDamageTest, CostsOnlyThePicturesOfThatPage) {
  const PagedClip paged;
  const SourceRun clean = RunSource(Concatenate(paged.pages));
  ASSERT_EQ(clean.pictures.size(), 24u);
  for (int i = 0; i < 24; ++i) ASSERT_EQ(clean.pictures[i].timestamp, TicksOfPicture(i));
  const size_t data_pages = paged.pages.size() - PagedClip::HeaderPages;
  for (const size_t page : {size_t{1}, size_t{4}, data_pages - 1}) {
    SCOPED_TRACE(testing::Message() << "data page " << page);
    std::vector<std::vector<uint8_t>> pages = paged.pages;
    GetParam().apply(pages, PagedClip::HeaderPages + page);
    std::vector<int> lost;
    for (int k = 0; k < PagedClip::PacketsPerPage; ++k) lost.push_back(int(page) * PagedClip::PacketsPerPage + k);
    ExpectOnlyLost(RunSource(Concatenate(pages)), clean, lost);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PageDamageTest,
    testing::Values(
        PageDamage{"ChecksumFails",
                   [](auto& pages, size_t page) { pages[page][pages[page].size() / 2] ^= 0x10; }},
        PageDamage{"CapturePatternLost", [](auto& pages, size_t page) { pages[page][1] = 'X'; }},
        PageDamage{"PageMissing",
                   [](auto& pages, size_t page) { pages.erase(pages.begin() + ptrdiff_t(page)); }}),
    [](const testing::TestParamInfo<PageDamage>& info) { return info.param.name; });

// A packet libtheora refuses (here a data packet made to look like a header, behind a valid
// checksum) gives no picture but keeps its place in time.
TEST(PacketDamageTest, RefusedPacketCostsOnlyItsPicture) {
  const PagedClip paged;
  const SourceRun clean = RunSource(Concatenate(paged.pages));
  for (const int refused : {5, 9, 23}) {
    SCOPED_TRACE(testing::Message() << "packet " << refused);
    std::vector<OggPacketData> frames = paged.clip.frames;
    frames[size_t(refused)].bytes[0] |= 0x80;
    ExpectOnlyLost(RunSource(Concatenate(MuxPages(paged.clip.headers, frames, 5,
                                                  PagedClip::PacketsPerPage))),
                   clean, {refused});
  }
}

// A stream whose granule positions do not start at frame 0 (cut from a longer one) still
// starts at time 0 and keeps its spacing.
TEST(PacketDamageTest, StreamStartingPastFrameZeroStartsAtTimeZero) {
  const PagedClip paged;
  std::vector<OggPacketData> frames = paged.clip.frames;
  for (OggPacketData& frame : frames) frame.granulepos += int64_t{100} << 6;
  const SourceRun run =
      RunSource(Concatenate(MuxPages(paged.clip.headers, frames, 5, PagedClip::PacketsPerPage)));
  ASSERT_EQ(run.pictures.size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(run.pictures[i].timestamp, TicksOfPicture(i));
}

}  // namespace
}  // namespace kelmira::test
