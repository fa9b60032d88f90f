// TheoraSource over clips made here with libtheora's encoder, where each case controls the
// stream: picture offsets, paging, broken or missing headers, frame rates, chroma formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "input/buffered_byte_stream.h"
#include "input/memory_byte_stream.h"
#include "tests/theora/test_support.h"
#include "tests/theora/theora_clip_writer.h"
#include "theora/theora_source.h"

namespace kelmira::test {
namespace {

const char* const TheoraHeaderError = "Error parsing Theora stream headers; 不正なストリーム？";
const char* const VorbisHeaderError = "Error parsing Vorbis stream headers; 不正なストリーム？";
const char* const HeadersEndError = "End of file while searching for codec headers.";

std::string Thrown(const SourceRun& run) { return run.thrown ? run.thrown : "(nothing)"; }

// Mean absolute difference between a captured plane and a region of an encoded one.
double MeanDifference(const std::vector<uint8_t>& captured, uint32_t width, uint32_t height,
                      const Plane& source, uint32_t x0, uint32_t y0) {
  double sum = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      sum += std::abs(int(captured[size_t{y} * width + x]) - int(source.at(x0 + x, y0 + y)));
    }
  }
  return sum / (double(width) * height);
}

TEST(TheoraSourceTest, PictureAtAnOffsetIsCroppedFromItsPlaceInTheCodedFrame) {
  ClipSpec spec;
  spec.coded_width = 336;
  spec.coded_height = 256;
  spec.pic_x = 8;
  spec.pic_y = 16;
  spec.pic_width = 320;
  spec.pic_height = 240;
  spec.frames = 3;
  // Smooth inside the visible area, a flat bright border outside it: a picture taken from
  // the wrong place shows the border or a shifted gradient.
  spec.paint = [](int index, Picture& picture) {
    for (uint32_t y = 0; y < picture.y.height; ++y)
      for (uint32_t x = 0; x < picture.y.width; ++x) {
        const bool inside = x >= 8 && x < 328 && y >= 16 && y < 256;
        picture.y.at(x, y) = inside ? uint8_t(30 + (x - 8) / 2 + (y - 16) / 4 + index) : 235;
      }
    for (uint32_t y = 0; y < picture.u.height; ++y)
      for (uint32_t x = 0; x < picture.u.width; ++x) {
        const bool inside = x >= 4 && x < 164 && y >= 8 && y < 128;
        picture.u.at(x, y) = inside ? uint8_t(60 + (x - 4) / 2) : 16;
        picture.v.at(x, y) = inside ? uint8_t(60 + (y - 8)) : 240;
      }
  };
  const EncodedClip clip = Encode(spec);
  const std::vector<uint8_t> bytes = MuxClip(clip);
  const SourceRun run = RunSource(bytes);
  ASSERT_TRUE(run.opened) << Thrown(run);
  EXPECT_EQ(run.width, 320u);
  EXPECT_EQ(run.height, 240u);
  ASSERT_EQ(run.pictures.size(), 3u);

  const std::string path = WriteTemporaryFile(bytes, ".ogg");
  const auto reference = DecodeWithFfmpeg(path, 320, 240);
  std::remove(path.c_str());
  ASSERT_EQ(reference.size(), 3u);
  for (size_t i = 0; i < run.pictures.size(); ++i) {
    const CapturedPicture& picture = run.pictures[i];
    EXPECT_EQ(picture.frame_width, 320u);
    // Luma from row 16, column 8; chroma from row 8, column 4.
    EXPECT_LT(MeanDifference(picture.y, 320, 240, clip.pictures[i].y, 8, 16), 2.0) << i;
    EXPECT_LT(MeanDifference(picture.u, 160, 120, clip.pictures[i].u, 4, 8), 2.0) << i;
    EXPECT_LT(MeanDifference(picture.v, 160, 120, clip.pictures[i].v, 4, 8), 2.0) << i;
    EXPECT_TRUE(Planar420(picture) == reference[i]) << "differs from ffmpeg at picture " << i;
  }
}

TEST(TheoraSourceTest, PacketsOfOnePageAreAllOutputBeforeMoreOfTheFileIsRead) {
  ClipSpec spec;
  spec.frames = 20;
  // Noise makes packets large, so the pages span several reads of 4096 bytes.
  spec.paint = [](int index, Picture& picture) {
    uint32_t state = 12345u + uint32_t(index) * 7919u;
    for (Plane* plane : {&picture.y, &picture.u, &picture.v})
      for (auto& sample : plane->samples) {
        state = state * 1103515245u + 12345u;
        sample = uint8_t(state >> 24);
      }
  };
  const EncodedClip clip = Encode(spec);
  MemoryByteStream stream(MuxClip(clip, 5));
  CapturingSink sink;
  TheoraSource source(&stream, &sink);
  ASSERT_TRUE(source.Open());
  for (int group = 0; group < 4; ++group) {
    ASSERT_TRUE(source.DecodeFrame());
    const uint32_t reads = stream.ReadCalls();
    for (int i = 1; i < 5; ++i) ASSERT_TRUE(source.DecodeFrame());
    EXPECT_EQ(stream.ReadCalls(), reads) << "read more of the file inside page " << group;
  }
  EXPECT_FALSE(source.DecodeFrame());
  ASSERT_EQ(sink.pictures.size(), 20u);
  for (size_t i = 0; i < sink.pictures.size(); ++i) {
    EXPECT_EQ(sink.pictures[i].timestamp, int64_t(i) * 400000) << i;
  }
}

struct HeaderDamage {
  const char* name;
  std::function<std::vector<uint8_t>(const EncodedClip&)> make;
  const char* expected;
};

class HeaderDamageTest : public testing::TestWithParam<HeaderDamage> {};

TEST_P(HeaderDamageTest, OpenThrowsTheHeaderText) {
  static const EncodedClip clip = [] {
    ClipSpec spec;
    spec.frames = 2;
    return Encode(spec);
  }();
  const SourceRun run = RunSource(GetParam().make(clip));
  ASSERT_NE(run.thrown, nullptr) << "Open gave " << run.opened;
  EXPECT_STREQ(run.thrown, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderDamageTest,
    testing::Values(
        HeaderDamage{"EndsAfterSecondHeader",
                     [](const EncodedClip& clip) {
                       return Concatenate(MuxPages({clip.headers[0], clip.headers[1]}, {}, 5, 1));
                     },
                     HeadersEndError},
        HeaderDamage{"EndsAfterFirstPage",
                     [](const EncodedClip& clip) {
                       return MuxPages(clip.headers, clip.frames, 5, 1).front();
                     },
                     HeadersEndError},
        HeaderDamage{"CorruptThirdHeader",
                     [](const EncodedClip& clip) {
                       auto headers = clip.headers;
                       // Keeps the 0x82 "theora" signature, spoils the tables after it.
                       for (size_t i = 7; i < headers[2].bytes.size(); ++i) headers[2].bytes[i] = 0xff;
                       return Concatenate(MuxPages(headers, clip.frames, 5, 1));
                     },
                     TheoraHeaderError},
        HeaderDamage{"ThirdHeaderNotAHeader",
                     [](const EncodedClip& clip) {
                       auto headers = clip.headers;
                       headers[2] = clip.frames[0];
                       return Concatenate(MuxPages(headers, clip.frames, 5, 1));
                     },
                     TheoraHeaderError},
        HeaderDamage{"GapBeforeTheLastHeaders",
                     [](const EncodedClip& clip) {
                       // Every header on a page of its own; the page of header 2 is lost.
                       std::vector<OggPacketData> rest{clip.headers[1], clip.headers[2]};
                       rest.insert(rest.end(), clip.frames.begin(), clip.frames.end());
                       auto pages = MuxPages({clip.headers[0]}, rest, 5, 1);
                       pages.erase(pages.begin() + 1);
                       return Concatenate(pages);
                     },
                     TheoraHeaderError}),
    [](const testing::TestParamInfo<HeaderDamage>& info) { return info.param.name; });

TEST(TheoraSourceTest, VorbisHeaderThatDoesNotParseThrowsTheVorbisText) {
  const auto streams = Demux(ReadFile(std::string(KELMIRA_CLIPS) + "/vorbis_only.ogg"));
  ASSERT_EQ(streams.size(), 1u);
  std::vector<OggPacketData> headers(streams[0].packets.begin(), streams[0].packets.begin() + 3);
  // Keeps the 0x05 "vorbis" signature of the setup header, spoils its codebooks.
  for (size_t i = 7; i < headers[2].bytes.size(); ++i) headers[2].bytes[i] ^= 0xa5;
  const SourceRun run = RunSource(Concatenate(MuxPages(headers, {}, 9, 1)));
  ASSERT_NE(run.thrown, nullptr);
  EXPECT_STREQ(run.thrown, VorbisHeaderError);
}

struct Refused {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
};

class RefusedFileTest : public testing::TestWithParam<Refused> {};

TEST_P(RefusedFileTest, OpenGivesFalseAfterReadingTheWholeFile) {
  const std::vector<uint8_t> bytes = GetParam().make();
  MemoryByteStream stream(bytes);
  stream.Seek(100, SeekOrigin::Begin);  // as the MPEG probe might leave it
  CapturingSink sink;
  TheoraSource source(&stream, &sink);
  bool opened = true;
  EXPECT_NO_THROW(opened = source.Open());
  EXPECT_FALSE(opened);
  EXPECT_EQ(stream.Tell(), bytes.size());
  EXPECT_FALSE(source.DecodeFrame());
  EXPECT_TRUE(sink.pictures.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFileTest,
    testing::Values(
        Refused{"VorbisOnly", [] { return ReadFile(std::string(KELMIRA_CLIPS) + "/vorbis_only.ogg"); }},
        Refused{"MpegSystemStream",
                [] { return ReadFile(std::string(KELMIRA_CLIPS) + "/ibp_352x240.mpg"); }},
        Refused{"Noise",
                [] {
                  std::vector<uint8_t> bytes(20000);
                  uint32_t state = 1;
                  for (auto& b : bytes) b = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
                  return bytes;
                }},
        Refused{"Empty", [] { return std::vector<uint8_t>(); }},
        Refused{"OnlyAnUnknownStream",
                [] { return Concatenate({UnknownStreamFirstPage(3), UnknownStreamDataPage(3)}); }}),
    [](const testing::TestParamInfo<Refused>& info) { return info.param.name; });

// Header reading gives up after a megabyte without a complete Ogg page, so a large file that
// is not Ogg is not read to its end; junk shorter than that before a page is read through.
TEST(TheoraSourceTest, SearchForPagesStopsAfterAMegabyte) {
  constexpr size_t Megabyte = 1024 * 1024;
  // What the file may have been read beyond the search: the source's read of 4 KiB and the
  // buffer it reads through.
  constexpr size_t ReadAhead = BufferedByteStream::BufferBytes + 8192;
  const std::vector<uint8_t> clip = ReadFile(std::string(KELMIRA_CLIPS) + "/theora_426x240.ogg");
  ASSERT_GT(clip.size(), 10000u);
  // The end of the first page: the header after "OggS" gives its segment table.
  const size_t first_page = 27 + clip[26] + [&] {
    size_t body = 0;
    for (size_t i = 0; i < clip[26]; ++i) body += clip[27 + i];
    return body;
  }();
  const std::vector<uint8_t> junk(3 * Megabyte, 0);
  const std::vector<uint8_t> head(clip.begin(), clip.begin() + first_page);
  const std::vector<uint8_t> rest(clip.begin() + first_page, clip.end());

  {
    // No page before the bound: refused, having read about a megabyte of three.
    MemoryByteStream stream(Concatenate({junk, clip}));
    CapturingSink sink;
    TheoraSource source(&stream, &sink);
    bool opened = true;
    EXPECT_NO_THROW(opened = source.Open());
    EXPECT_FALSE(opened);
    EXPECT_LE(stream.Tell(), Megabyte + ReadAhead);
  }
  {
    // The headers' pages stop after the first: the search for the rest ends as the file would.
    MemoryByteStream stream(Concatenate({head, junk, rest}));
    CapturingSink sink;
    TheoraSource source(&stream, &sink);
    EXPECT_THROW(source.Open(), const char*);
    EXPECT_LE(stream.Tell(), first_page + Megabyte + ReadAhead);
  }
  {
    const SourceRun run = RunSource(Concatenate({std::vector<uint8_t>(Megabyte - 8192, 0), clip}));
    EXPECT_TRUE(run.opened);
    EXPECT_EQ(run.pictures.size(), 50u);
  }
}

TEST(TheoraSourceTest, TheoraWithVorbisOpensWithTheTheoraSize) {
  const SourceRun run = RunSource(ReadFile(std::string(KELMIRA_CLIPS) + "/theora_vorbis_320x240.ogg"));
  ASSERT_TRUE(run.opened) << Thrown(run);
  EXPECT_EQ(run.width, 320u);
  EXPECT_EQ(run.height, 240u);
  EXPECT_GT(run.pictures.size(), 0u);
}

TEST(TheoraSourceTest, StreamOfAnotherKindIsIgnored) {
  ClipSpec spec;
  spec.frames = 6;
  const EncodedClip clip = Encode(spec);
  const auto theora = MuxPages(clip.headers, clip.frames, 5, 1);
  const SourceRun plain = RunSource(Concatenate(theora));
  ASSERT_TRUE(plain.opened);

  // The unknown stream's first page comes first, and its data pages lie between Theora's.
  std::vector<std::vector<uint8_t>> parts{UnknownStreamFirstPage(77), theora[0]};
  for (size_t i = 1; i < theora.size(); ++i) {
    parts.push_back(theora[i]);
    parts.push_back(UnknownStreamDataPage(77));
  }
  const SourceRun mixed = RunSource(Concatenate(parts));
  ASSERT_TRUE(mixed.opened) << Thrown(mixed);
  ASSERT_EQ(mixed.pictures.size(), plain.pictures.size());
  ASSERT_EQ(mixed.pictures.size(), 6u);
  for (size_t i = 0; i < plain.pictures.size(); ++i) {
    EXPECT_EQ(mixed.pictures[i].timestamp, plain.pictures[i].timestamp);
    EXPECT_TRUE(Planar420(mixed.pictures[i]) == Planar420(plain.pictures[i])) << i;
  }
}

struct RateCase {
  uint32_t numerator;
  uint32_t denominator;
  std::vector<std::pair<int, int64_t>> times;  // picture index, ticks
};

class FrameRateTest : public testing::TestWithParam<RateCase> {};

TEST_P(FrameRateTest, PicturesAreStampedFromTheirFrameNumber) {
  ClipSpec spec;
  spec.coded_width = spec.coded_height = spec.pic_width = spec.pic_height = 16;
  spec.fps_numerator = GetParam().numerator;
  spec.fps_denominator = GetParam().denominator;
  spec.frames = 101;
  const SourceRun run = RunSource(MuxClip(Encode(spec), 7));
  ASSERT_TRUE(run.opened);
  ASSERT_EQ(run.pictures.size(), 101u);
  for (const auto& [index, ticks] : GetParam().times) {
    EXPECT_EQ(run.pictures[size_t(index)].timestamp, ticks) << "picture " << index;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameRateTest,
                         testing::Values(RateCase{25, 1, {{0, 0}, {1, 400000}, {100, 40000000}}},
                                         RateCase{30000, 1001,
                                                  {{0, 0}, {1, 333666}, {2, 667333}, {3, 1001000}}}));

// libtheora 1.1 refuses to set up a decoder for such a stream, so Open gives false; a
// library that accepts it gets pictures stamped as at 25 per second, never a division by 0.
TEST(TheoraSourceTest, FrameRateNumeratorZeroIsRefusedOrStampedAsAt25PerSecond) {
  ClipSpec spec;
  spec.coded_width = spec.coded_height = spec.pic_width = spec.pic_height = 16;
  spec.frames = 4;
  EncodedClip clip = Encode(spec);
  // The identification header holds the rate's numerator at bytes 22 to 25.
  ASSERT_GE(clip.headers[0].bytes.size(), 30u);
  std::memset(&clip.headers[0].bytes[22], 0, 4);
  const SourceRun run = RunSource(MuxClip(clip));
  ASSERT_EQ(run.thrown, nullptr) << run.thrown;
  if (!run.opened) {
    EXPECT_TRUE(run.pictures.empty());
    return;
  }
  ASSERT_EQ(run.pictures.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(run.pictures[i].timestamp, int64_t(i) * 400000);
}

// A header may claim a frame lasts 2^32 - 1 units; frame × denominator × 10^7 then leaves
// the 64-bit range after some 215 pictures although the time itself still fits.
TEST(TheoraSourceTest, HugeFrameRateDenominatorKeepsTimesTrue) {
  ClipSpec spec;
  spec.coded_width = spec.coded_height = spec.pic_width = spec.pic_height = 16;
  spec.frames = 300;
  EncodedClip clip = Encode(spec);
  // The identification header holds the rate's denominator at bytes 26 to 29.
  std::memset(&clip.headers[0].bytes[26], 0xff, 4);
  const SourceRun run = RunSource(MuxClip(clip, 10));
  ASSERT_TRUE(run.opened) << Thrown(run);
  ASSERT_EQ(run.pictures.size(), 300u);
  EXPECT_EQ(run.pictures[1].timestamp, int64_t{0xffffffff} * 10000000 / 25);
  for (size_t i = 1; i < run.pictures.size(); ++i) {
    ASSERT_GE(run.pictures[i].timestamp, run.pictures[i - 1].timestamp) << i;
  }
  // 299 × (2^32 - 1) × 10^7 / 25, worked out by hand.
  EXPECT_EQ(run.pictures.back().timestamp, int64_t{513678088482000000});
}

TEST(TheoraSourceTest, LastPictureIsOutputBeforeTheEnd) {
  ClipSpec spec;
  spec.frames = 7;
  spec.paint = [](int index, Picture& picture) {
    std::fill(picture.y.samples.begin(), picture.y.samples.end(), uint8_t(40 + 20 * index));
  };
  const EncodedClip clip = Encode(spec);
  MemoryByteStream stream(MuxClip(clip, 3));
  CapturingSink sink;
  TheoraSource source(&stream, &sink);
  ASSERT_TRUE(source.Open());
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(source.DecodeFrame()) << i;
  ASSERT_EQ(sink.pictures.size(), 7u);
  const CapturedPicture& last = sink.pictures.back();
  EXPECT_EQ(last.timestamp, 6 * 400000);
  EXPECT_NEAR(last.y[last.y.size() / 2], 40 + 20 * 6, 2);
  EXPECT_FALSE(source.DecodeFrame());
  EXPECT_FALSE(source.DecodeFrame());
  EXPECT_EQ(sink.pictures.size(), 7u);
}

class ChromaFormatTest : public testing::TestWithParam<th_pixel_fmt> {};

TEST_P(ChromaFormatTest, ChromaIsSubsampledIntoTheFramePlanes) {
  ClipSpec spec;
  spec.coded_width = spec.pic_width = 128;
  spec.coded_height = spec.pic_height = 96;
  spec.pixel_fmt = GetParam();
  spec.frames = 2;
  // U rises downwards, V rightwards, across the whole picture.
  spec.paint = [](int, Picture& picture) {
    for (uint32_t y = 0; y < picture.u.height; ++y)
      for (uint32_t x = 0; x < picture.u.width; ++x) {
        picture.u.at(x, y) = uint8_t(40 + 160 * y / picture.u.height);
        picture.v.at(x, y) = uint8_t(40 + 160 * x / picture.v.width);
      }
  };
  const EncodedClip clip = Encode(spec);
  const SourceRun run = RunSource(MuxClip(clip));
  ASSERT_TRUE(run.opened) << Thrown(run);
  ASSERT_EQ(run.pictures.size(), 2u);
  const CapturedPicture& picture = run.pictures[1];
  // The colour each frame sample should show: the source chroma at the same place.
  for (uint32_t y = 0; y < 48; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      const double u = 40 + 160.0 * (y + 0.5) / 48;
      const double v = 40 + 160.0 * (x + 0.5) / 64;
      ASSERT_NEAR(picture.u[y * 64 + x], u, 6) << "U at " << x << "," << y;
      ASSERT_NEAR(picture.v[y * 64 + x], v, 6) << "V at " << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ChromaFormatTest, testing::Values(TH_PF_420, TH_PF_422, TH_PF_444),
                         [](const testing::TestParamInfo<th_pixel_fmt>& info) {
                           return info.param == TH_PF_420 ? "Yuv420"
                                  : info.param == TH_PF_422 ? "Yuv422"
                                                            : "Yuv444";
                         });

}  // namespace
}  // namespace kelmira::test
