// MpegStreamProbe: what it accepts, the stream table it reads, and the reader it makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/file_byte_stream.h"
#include "input/memory_byte_stream.h"
#include "input/mpeg_stream_probe.h"
#include "input/system_stream_reader.h"
#include "recording_stream.h"
#include "system_stream_bytes.h"
#include "temp_dir.h"

namespace kelmira {
namespace {

using namespace test;

std::vector<int32_t> Table(const MpegStreamProbe& probe) {
  std::vector<int32_t> ids;
  for (uint32_t i = 0; i < probe.StreamCount(); ++i) ids.push_back(probe.StreamId(i));
  return ids;
}

struct ReaderCase {
  const char* name;
  std::vector<uint8_t> ids;
  uint32_t index;
  int32_t stream_number;  // -1: no reader
};

// Audio ids (0xC0-0xDF) and non-video ids are passed over; video ids count from 0.
const ReaderCase reader_cases[] = {
    {"AudioThenVideo", {0xC0, 0xE0}, 0, 0},
    {"FirstVideoListedIsTaken", {0xC0, 0xE1, 0xE0}, 0, 1},
    {"SecondVideoListed", {0xC0, 0xE1, 0xE0}, 1, 0},
    {"HighStreamNumber", {0xBD, 0xDF, 0xEF}, 0, 15},
    {"FewerVideosThanIndex", {0xE0, 0xE1}, 2, -1},
    {"OnlyAudio", {0xC0, 0xC1, 0xDF}, 0, -1},
    {"AllAudioAndAllVideoIdsAreNotVideoEntries", {0xB8, 0xB9}, 0, -1},
    {"PaddingAndPrivateStreams", {0xBD, 0xBE, 0xBF, 0xF0, 0xFF}, 0, -1},
    {"EmptyTable", {}, 0, -1},
};

class ProbeReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ProbeReaderTest, TableAndReader) {
  const ReaderCase& c = GetParam();
  MemoryByteStream stream(Concat({Pack(), SystemHeader(c.ids), Pack(), VideoPacket(0xE0, {1, 2})}));
  MpegStreamProbe probe(&stream);
  ASSERT_TRUE(probe.Probe());
  EXPECT_EQ(Table(probe), std::vector<int32_t>(c.ids.begin(), c.ids.end()));

  SystemStreamReader* const reader = probe.CreateReader(c.index);
  if (c.stream_number < 0) {
    EXPECT_EQ(reader, nullptr);
    return;
  }
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->StreamNumber(), static_cast<uint32_t>(c.stream_number));
  // Once made, the same reader comes back whatever is asked.
  EXPECT_EQ(probe.CreateReader(7), reader);
  EXPECT_EQ(probe.CreateReader(c.index), reader);
}

INSTANTIATE_TEST_SUITE_P(Tables, ProbeReaderTest, ::testing::ValuesIn(reader_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MpegStreamProbeTest, NoReaderBeforeProbe) {
  MemoryByteStream stream(Concat({Pack(), SystemHeader({0xE0})}));
  MpegStreamProbe probe(&stream);
  EXPECT_EQ(probe.CreateReader(0), nullptr);
}

TEST(MpegStreamProbeTest, PacketsBeforeTheSystemHeaderAreSkipped) {
  MemoryByteStream stream(Concat({Pack(), Packet(0xBE, {}, Sequence(0, 30)), VideoPacket(0xE0, Sequence(0x00, 6)),
                                  Packet(0xC0, {0x0F}, Sequence(0x20, 5)), Pack(), SystemHeader({0xE0, 0xC0})}));
  MpegStreamProbe probe(&stream);
  ASSERT_TRUE(probe.Probe());
  EXPECT_EQ(Table(probe), (std::vector<int32_t>{0xE0, 0xC0}));
}

// A header length of 6 (or less) leaves the table empty; Probe still succeeds.
TEST(MpegStreamProbeTest, SystemHeaderWithoutEntries) {
  for (const int32_t length : {6, 5, 0}) {
    MemoryByteStream stream(Concat({Pack(), SystemHeader({}, length), Pack()}));
    MpegStreamProbe probe(&stream);
    ASSERT_TRUE(probe.Probe()) << length;
    EXPECT_EQ(probe.StreamCount(), 0u) << length;
    EXPECT_EQ(probe.CreateReader(0), nullptr) << length;
  }
}

// Without a system header that lists a video stream, the first video packet met is the
// stream to play: a file without one, or one whose system header is damaged.
TEST(MpegStreamProbeTest, WithoutAUsableSystemHeaderTheFirstVideoPacketDecides) {
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t id;  // the table's only entry
  };
  const Bytes header = SystemHeader({0xE0, 0xC0});
  Bytes code_flipped = header;  // 0xBB read as 0x3B: a code of the video layer
  code_flipped[3] = 0x3B;
  Bytes now_a_packet = header;  // 0xBB read as 0xBF: a packet of private stream 2
  now_a_packet[3] = 0xBF;
  Bytes prefix_flipped = header;
  prefix_flipped[2] = 0x03;
  Bytes length_flipped = header;  // a length that would carry the walk over the packets
  length_flipped[4] ^= 0x40;
  Bytes length_split = header;  // a length that leaves part of an entry
  length_split[5] ^= 0x01;
  Bytes now_end_code = header;  // 0xBB read as 0xB9: an end code before any video
  now_end_code[3] = 0xB9;
  const Bytes video = Sequence(0, 30);
  const Case cases[] = {
      {"no system header", Concat({Pack(), VideoPacket(0xE2, video), Pack(), VideoPacket(0xE0, video)}),
       0xE2},
      {"audio packets first", Concat({Pack(), Packet(0xC0, {0x0F}, video), VideoPacket(0xE1, video)}),
       0xE1},
      {"start code of the header damaged", Concat({Pack(), code_flipped, VideoPacket(0xE0, video)}),
       0xE0},
      {"header read as a packet", Concat({Pack(), now_a_packet, VideoPacket(0xE0, video)}), 0xE0},
      {"prefix of the header damaged", Concat({Pack(), prefix_flipped, VideoPacket(0xE0, video)}),
       0xE0},
      {"length of the header damaged", Concat({Pack(), length_flipped, VideoPacket(0xE0, video)}),
       0xE0},
      {"length of the header not whole entries", Concat({Pack(), length_split, VideoPacket(0xE0, video)}),
       0xE0},
      {"table without video", Concat({Pack(), SystemHeader({0xC0}), Pack(), VideoPacket(0xE3, video)}),
       0xE3},
      {"header read as the end code", Concat({Pack(), now_end_code, VideoPacket(0xE4, video)}), 0xE4},
      {"end code in place of the first pack", Concat({EndCode(), Bytes(8, 0x21), now_end_code, Pack(),
                                                      Packet(0xC0, {0x0F}, video), VideoPacket(0xE5, video)}),
       0xE5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryByteStream stream(c.bytes);
    MpegStreamProbe probe(&stream);
    ASSERT_TRUE(probe.Probe());
    EXPECT_EQ(Table(probe), std::vector<int32_t>{c.id});
    SystemStreamReader* const reader = probe.CreateReader(0);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->StreamNumber(), static_cast<uint32_t>(c.id & 0x0F));
  }
}

Bytes Prefix(Bytes bytes, size_t count) {
  bytes.resize(count);
  return bytes;
}

struct RefusalCase {
  const char* name;
  Bytes bytes;
};

const RefusalCase refusal_cases[] = {
    {"Empty", {}},
    {"ElevenBytes", Prefix(Pack(), 11)},
    {"BareVideoSequenceHeader", Concat({StartCode(0xB3), {0x16, 0x00, 0xF0, 0x14, 0xFF, 0xFF, 0xE0, 0x18}})},
    {"Ogg", {'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34}},
    // An end code before any video is passed over, but what follows holds no video either.
    {"EndCodeThenAudioOnly", Concat({Pack(), EndCode(), Bytes(8, 0), Pack(), Packet(0xC0, {0x0F}, Sequence(0, 30))})},
    {"EndsAfterPacks", Concat({Pack(), Pack(), Pack()})},
    {"ZerosPastTheSearchBound", Concat({Bytes(MpegStreamProbe::ProbeSearchBytes, 0), Pack(), SystemHeader({0xE0})})},
    {"ProgramPackCutShort", Prefix(ProgramPack(), 13)},
    {"ProgramPackStuffingRunsPastTheEnd", Prefix(ProgramPack(7), 17)},
    {"PrefixOfAVideoStartCodeAfterZeros", Concat({Bytes(100, 0), StartCode(0xB3), Bytes(8, 0), SystemHeader({0xE0})})},
    {"GroupStartCode", Concat({StartCode(0xB8), Bytes(8, 0)})},
    // A packet length below 6 carries the seek far past the end: no header follows.
    {"ShortPacketLength", Concat({Pack(), StartCode(0xE0), {0x00, 0x02, 0x0F, 0x01}, Bytes(6, 0),
                                  SystemHeader({0xE0})})},
    {"PacketRunsPastTheEnd", Concat({Pack(), StartCode(0xC0), {0x10, 0x00}, Bytes(20, 0)})},
    {"AudioPacketsWithoutASystemHeader", Concat({Pack(), Packet(0xC0, {0x0F}, Sequence(0, 30)), Pack()})},
    {"BareVideoWithAVideoPacketLater", Concat({StartCode(0xB3), Bytes(8, 0), Pack(), VideoPacket(0xE0, Sequence(0, 30))})},
};

class ProbeRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ProbeRefusalTest, RefusedAndMakesNoReader) {
  MemoryByteStream stream(GetParam().bytes);
  MpegStreamProbe probe(&stream);
  EXPECT_FALSE(probe.Probe());
  EXPECT_EQ(probe.CreateReader(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, ProbeRefusalTest, ::testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AcceptedCase {
  const char* name;
  Bytes bytes;
};

// Where a start code is expected but none begins, the probe goes on at the next prefix; packs
// may be ISO/IEC 13818-1 program-stream packs.
const AcceptedCase accepted_cases[] = {
    {"ZerosBeforeTheFirstPack", Concat({Bytes(4000, 0), Pack(), SystemHeader({0xE0})})},
    // No stream ends before its video: an end code there is damage.
    {"EndCodeBeforeSystemHeader", Concat({Pack(), EndCode(), Bytes(8, 0), SystemHeader({0xE0})})},
    {"GarbageAfterPack", Concat({Pack(), Bytes(12, 0xFF), SystemHeader({0xE0})})},
    {"ZeroTailOfASector", Concat({Pack(), VideoPacket(0xE0, Sequence(1, 30)), Bytes(276, 0), Pack(), SystemHeader({0xE0})})},
    {"SystemHeaderJustInsideTheBound",
     Concat({Bytes(MpegStreamProbe::ProbeSearchBytes - 12, 0), SystemHeader({0xE0})})},
    // Prefixes that straddle the search's first and second reads.
    {"PrefixAcrossTheFirstRead", Concat({Bytes(255, 0xFF), Pack(), SystemHeader({0xE0})})},
    {"PrefixAfterTheFirstRead", Concat({Bytes(256, 0xFF), Pack(), SystemHeader({0xE0})})},
    {"LongGarbage", Concat({Bytes(100000, 0x5A), Pack(), SystemHeader({0xE0})})},
    {"ProgramPacks", Concat({ProgramPack(), SystemHeader({0xE0})})},
    {"ProgramPackWithStuffing", Concat({ProgramPack(7), ProgramPack(3), SystemHeader({0xE0})})},
    {"ProgramPacketsBeforeTheHeader",
     Concat({ProgramPack(), ProgramPacket(0xE0, {0x21, 0, 1, 0, 1}, Sequence(0, 20)), ProgramPack(1),
             SystemHeader({0xE0})})},
};

class ProbeAcceptedTest : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(ProbeAcceptedTest, FindsTheSystemHeader) {
  MemoryByteStream stream(GetParam().bytes);
  MpegStreamProbe probe(&stream);
  ASSERT_TRUE(probe.Probe());
  EXPECT_EQ(Table(probe), std::vector<int32_t>{0xE0});
  EXPECT_NE(probe.CreateReader(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, ProbeAcceptedTest, ::testing::ValuesIn(accepted_cases),
                         [](const auto& info) { return std::string(info.param.name); });

uint64_t BytesAskedFor(const RecordingStream& stream) {
  uint64_t total = 0;
  for (const uint32_t size : stream.reads) total += size;
  return total;
}

// A large file that is not a system stream is not read to its end: neither a long run of
// bytes without a start code nor a chain of packets without a system header.
TEST(MpegStreamProbeTest, SearchStopsAtItsBound) {
  constexpr uint64_t Bound = MpegStreamProbe::ProbeSearchBytes;
  RecordingStream zeros(Bytes(8 * Bound, 0));
  MpegStreamProbe zeros_probe(&zeros);
  EXPECT_FALSE(zeros_probe.Probe());
  EXPECT_LE(BytesAskedFor(zeros), Bound + 64);

  Bytes chain = Pack();
  while (chain.size() < 8 * Bound) Append(chain, Packet(0xC0, {0x0F}, Bytes(60000, 0x11)));
  Append(chain, SystemHeader({0xE0}));
  RecordingStream packets(chain);
  MpegStreamProbe packets_probe(&packets);
  EXPECT_FALSE(packets_probe.Probe());
  EXPECT_LE(packets.reads.size(), Bound / 60000 + 3);
}

// Probe always starts from the beginning, wherever the stream was left.
TEST(MpegStreamProbeTest, StartsFromTheBeginning) {
  MemoryByteStream stream(Concat({Pack(), SystemHeader({0xE0})}));
  ASSERT_TRUE(stream.Seek(5, SeekOrigin::Begin));
  MpegStreamProbe probe(&stream);
  EXPECT_TRUE(probe.Probe());
  EXPECT_TRUE(probe.Probe());  // a second probe reads the table again, not a second copy
  EXPECT_EQ(Table(probe), std::vector<int32_t>{0xE0});
}

std::vector<uint8_t> CountingIds(uint32_t count) {
  std::vector<uint8_t> ids;
  for (uint32_t i = 0; i < count; ++i) ids.push_back(static_cast<uint8_t>(0xC0 + i));
  return ids;
}

struct ChunkCase {
  uint32_t entries;
  std::vector<uint32_t> table_reads;  // the sizes asked for after the header's 12 bytes
};

// The table is read 24 bytes (8 entries) at a time, and nothing beyond the 20th entry.
const ChunkCase chunk_cases[] = {
    {1, {3}}, {8, {24}}, {9, {24, 3}}, {17, {24, 24, 3}}, {20, {24, 24, 12}}, {25, {24, 24, 24}},
};

class StreamTableChunkTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(StreamTableChunkTest, ReadsInChunksAndKeepsTwenty) {
  const ChunkCase& c = GetParam();
  const std::vector<uint8_t> ids = CountingIds(c.entries);
  RecordingStream stream(Concat({Pack(), SystemHeader(ids), Pack()}));
  MpegStreamProbe probe(&stream);
  ASSERT_TRUE(probe.Probe());

  std::vector<uint32_t> expected_reads = {12, 12};
  expected_reads.insert(expected_reads.end(), c.table_reads.begin(), c.table_reads.end());
  // A table of audio streams only: the walk goes on after it, for video packets.
  ASSERT_GE(stream.reads.size(), expected_reads.size());
  EXPECT_EQ(std::vector<uint32_t>(stream.reads.begin(),
                                  stream.reads.begin() + static_cast<ptrdiff_t>(expected_reads.size())),
            expected_reads);
  const size_t kept = std::min<size_t>(c.entries, MpegStreamProbe::MaxStreams);
  EXPECT_EQ(Table(probe), std::vector<int32_t>(ids.begin(), ids.begin() + kept));
}

INSTANTIATE_TEST_SUITE_P(Sizes, StreamTableChunkTest, ::testing::ValuesIn(chunk_cases),
                         [](const auto& info) { return std::to_string(info.param.entries) + "Entries"; });

// A system header cut off by the end of the file: only entries whose three bytes arrived
// are kept, and Probe still reports the header.
TEST(MpegStreamProbeTest, SystemHeaderCutShortKeepsCompleteEntries) {
  struct Cut {
    uint32_t declared;
    uint32_t bytes_present;  // table bytes actually in the file
    uint32_t kept;
  };
  for (const Cut cut : {Cut{10, 14, 4}, Cut{12, 31, 10}, Cut{25, 50, 16}, Cut{4, 0, 0}, Cut{3, 2, 0}}) {
    const std::vector<uint8_t> ids = CountingIds(cut.declared);
    Bytes bytes = Concat({Pack(), SystemHeader(ids)});
    bytes.resize(Pack().size() + 12 + cut.bytes_present);
    MemoryByteStream stream(bytes);
    MpegStreamProbe probe(&stream);
    ASSERT_TRUE(probe.Probe()) << cut.declared << " " << cut.bytes_present;
    EXPECT_EQ(Table(probe), std::vector<int32_t>(ids.begin(), ids.begin() + cut.kept))
        << cut.declared << " " << cut.bytes_present;
  }
}

class ProbeClipTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ProbeClipTest, NonSystemStreamFilesAreRefused) {
  auto stream = OpenFileStream(std::string(KELMIRA_CLIPS_DIR) + "/" + GetParam(), OpenMode::ForReading);
  ASSERT_NE(stream, nullptr);
  MpegStreamProbe probe(stream.get());
  EXPECT_FALSE(probe.Probe());
  EXPECT_EQ(probe.CreateReader(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Clips, ProbeClipTest,
                         ::testing::Values("bare_video.m1v", "theora_vorbis_320x240.ogg", "theora_426x240.ogg",
                                           "vorbis_only.ogg"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(MpegStreamProbeTest, EmptyFileIsRefused) {
  TempDir dir;
  auto stream = OpenFileStream(dir.Write("empty.mpg", {}), OpenMode::ForReading);
  ASSERT_NE(stream, nullptr);
  MpegStreamProbe probe(stream.get());
  EXPECT_FALSE(probe.Probe());
}

}  // namespace
}  // namespace kelmira
