// SystemStreamReader over hand-built system streams: packet headers, other streams,
// packet boundaries, the end of the data, and damaged packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/file_byte_stream.h"
#include "input/memory_byte_stream.h"
#include "input/mpeg_stream_probe.h"
#include "input/system_stream_reader.h"
#include "system_stream_bytes.h"
#include "temp_dir.h"

namespace kelmira {
namespace {

using namespace test;

Bytes Start(const std::vector<uint8_t>& ids = {0xC0, 0xE0}) { return Concat({Pack(), SystemHeader(ids)}); }

// Reads the first video stream to exhaustion in pieces of `piece` bytes. Every Read must
// give what was asked until the first short one, and only 0 after that.
Bytes ReadAll(ByteStream& stream, uint32_t piece, uint32_t index = 0) {
  MpegStreamProbe probe(&stream);
  if (!probe.Probe()) return {0xDE, 0xAD};
  SystemStreamReader* const reader = probe.CreateReader(index);
  if (reader == nullptr) return {0xDE, 0xAD};
  Bytes all;
  std::vector<uint8_t> buffer(piece + 16, 0xEE);
  for (int guard = 0; guard < 1000000; ++guard) {
    const uint32_t count = reader->Read(buffer.data(), piece);
    EXPECT_LE(count, piece);
    EXPECT_EQ(buffer[piece], 0xEE) << "written beyond the count asked for";
    all.insert(all.end(), buffer.begin(), buffer.begin() + count);
    if (count < piece) {
      EXPECT_EQ(reader->Read(buffer.data(), piece), 0u);
      EXPECT_EQ(reader->Read(buffer.data(), 1), 0u);
      return all;
    }
  }
  ADD_FAILURE() << "the reader never reached its end";
  return all;
}

Bytes ReadAll(const Bytes& bytes, uint32_t piece, uint32_t index = 0) {
  MemoryByteStream stream(bytes);
  return ReadAll(stream, piece, index);
}

struct HeaderCase {
  const char* name;
  Bytes header;  // the bytes between the packet length and the payload
};

// Stuffing, then STD buffer fields (01xxxxxx), then none (0x0F), PTS (0x2x, 5 bytes) or
// PTS and DTS (0x3x, 10 bytes).
const HeaderCase header_cases[] = {
    {"SingleByte", {0x0F}},
    {"Stuffing3StdPtsDts", {0xFF, 0xFF, 0xFF, 0x40, 0x2E, 0x31, 0x00, 0x03, 0x00, 0x01, 0x11, 0x00, 0x03, 0x00, 0x01}},
    {"Pts", {0x21, 0x00, 0x01, 0x00, 0x01}},
    {"StdThenNone", {0x60, 0x2E, 0x0F}},
    {"StuffingThenNone", {0xFF, 0x0F}},
    {"StdPts", {0x40, 0x20, 0x21, 0x00, 0x01, 0x00, 0x01}},
    // ISO/IEC 13818-1 headers: '10' marker, flags, then the count of header data bytes
    // (time stamps, extensions, stuffing) before the payload.
    {"ProgramStreamNoHeaderData", {0x80, 0x00, 0x00}},
    {"ProgramStreamPts", {0x81, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01}},
    {"ProgramStreamPtsDtsAndStuffing",
     {0x81, 0xC0, 0x0D, 0x31, 0x00, 0x03, 0x00, 0x01, 0x11, 0x00, 0x03, 0x00, 0x01, 0xFF, 0xFF, 0xFF}},
    {"ProgramStreamLongestHeaderData", Concat({{0x85, 0x00, 0xFF}, Bytes(255, 0xFF)})},
};

class PacketHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PacketHeaderTest, PayloadStartsAfterTheHeader) {
  const Bytes payload = Sequence(0x50, 40);
  MemoryByteStream stream(Concat({Start(), Pack(), Packet(0xE0, GetParam().header, payload), EndCode()}));
  MpegStreamProbe probe(&stream);
  ASSERT_TRUE(probe.Probe());
  std::vector<uint8_t> buffer(MpegStreamProbe::PacketBufferSize);
  uint64_t file_position = 0;
  uint32_t payload_offset = 99;
  const uint32_t end = probe.ReadPacket(0, buffer.data(), file_position, payload_offset);
  EXPECT_EQ(payload_offset, GetParam().header.size());
  ASSERT_EQ(end, payload_offset + payload.size());
  EXPECT_EQ(Bytes(buffer.begin() + payload_offset, buffer.begin() + end), payload);
  EXPECT_EQ(file_position, Start().size() + Pack().size() + 6 + GetParam().header.size() + payload.size());
  EXPECT_EQ(probe.ReadPacket(0, buffer.data(), file_position, payload_offset), 0u);
}

INSTANTIATE_TEST_SUITE_P(Headers, PacketHeaderTest, ::testing::ValuesIn(header_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemStreamReaderTest, OnlyTheWantedStreamArrives) {
  const Bytes bytes = Concat({Start({0xC0, 0xE0, 0xE1}), Pack(), VideoPacket(0xE0, Sequence(0x00, 10)),
                              Packet(0xC0, {0x0F}, Sequence(0xA0, 30)), Packet(0xBE, {}, Bytes(20, 0xFF)),
                              VideoPacket(0xE1, Sequence(0x80, 7)), Pack(), VideoPacket(0xE0, Sequence(0x10, 5)),
                              Packet(0xBD, {0x0F}, Sequence(0xC0, 8)), EndCode()});
  for (const uint32_t piece : {1u, 4u, 15u, 1000u}) {
    EXPECT_EQ(ReadAll(bytes, piece), Concat({Sequence(0x00, 10), Sequence(0x10, 5)})) << piece;
    EXPECT_EQ(ReadAll(bytes, piece, 1), Sequence(0x80, 7)) << piece;
  }
}

// Read(4) with 2 bytes left: 2 from this packet, 2 from the next video packet.
TEST(SystemStreamReaderTest, ReadSpansPacketBoundaries) {
  MemoryByteStream stream(Concat({Start(), VideoPacket(0xE0, {1, 2, 3, 4, 5, 6}), Packet(0xC0, {0x0F}, {9, 9, 9, 9, 9, 9, 9, 9}),
                                  VideoPacket(0xE0, {7, 8, 9}), VideoPacket(0xE0, {10}), VideoPacket(0xE0, {11, 12}),
                                  Packet(0xBE, {}, Bytes(8, 0xFF)), EndCode()}));
  MpegStreamProbe probe(&stream);
  ASSERT_TRUE(probe.Probe());
  SystemStreamReader* const reader = probe.CreateReader(0);
  ASSERT_NE(reader, nullptr);
  uint8_t out[8] = {};
  ASSERT_EQ(reader->Read(out, 4), 4u);
  ASSERT_EQ(reader->Read(out, 4), 4u);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{5, 6, 7, 8}));
  // One read that takes the rest of one packet, a whole packet and part of a third.
  ASSERT_EQ(reader->Read(out, 3), 3u);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{9, 10, 11}));
  // The data ends: a read for more than is left gives what was left, then 0.
  EXPECT_EQ(reader->Read(out, 8), 1u);
  EXPECT_EQ(out[0], 12);
  EXPECT_EQ(reader->Read(out, 8), 0u);
  EXPECT_EQ(reader->Read(out, 0), 0u);
}

TEST(SystemStreamReaderTest, NothingAfterTheEndCode) {
  const Bytes bytes = Concat({Start(), VideoPacket(0xE0, Sequence(0, 9)), EndCode(), Bytes(8, 0), Pack(),
                              VideoPacket(0xE0, Sequence(0x40, 9))});
  EXPECT_EQ(ReadAll(bytes, 5), Sequence(0, 9));
}

// After the first video packet an end code is the end, unless more of the system stream
// plainly follows: a pack at once (files joined end to end), or the shape of the pack or
// packet whose start code was damaged into it. Before the first video packet it is damage.
TEST(SystemStreamReaderTest, EndCodesThatAreNotTheEnd) {
  struct Case {
    const char* what;
    Bytes between;  // between the video packet of bytes 0-8 and one of bytes 9-17
    bool ends;      // the second video packet is not read
  };
  Bytes damaged_pack = Pack();
  damaged_pack[3] = 0xB9;
  Bytes damaged_padding = Packet(0xBE, {}, Bytes(20, 0xFF));
  damaged_padding[3] = 0xB9;
  Bytes damaged_header = SystemHeader({0xC0, 0xE0});
  damaged_header[3] = 0xB9;
  const Case cases[] = {
      {"pack at once", Concat({EndCode(), Pack()}), false},
      {"program-stream pack at once", Concat({EndCode(), ProgramPack(3)}), false},
      {"pack start code damaged", Concat({damaged_pack, Packet(0xC0, {0x0F}, Sequence(0x80, 9)), Pack()}), false},
      {"padding packet start code damaged", Concat({damaged_padding, Pack()}), false},
      {"system header start code damaged", Concat({Pack(), damaged_header, Packet(0xC0, {0x0F}, Bytes(9, 0))}),
       false},
      {"video packet straight after", EndCode(), true},
      {"trailing garbage, then packs", Concat({EndCode(), Sequence(0x21, 40), Pack()}), true},
      {"zeros, then a pack", Concat({EndCode(), Bytes(8, 0), Pack()}), true},
      {"length leading into a pack's body", Concat({EndCode(), {0x00, 0x02}, Pack()}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = Concat({Start(), VideoPacket(0xE0, Sequence(0, 9)), c.between,
                                VideoPacket(0xE0, Sequence(9, 9)), EndCode(), Bytes(8, 0)});
    for (const uint32_t piece : {4u, 4096u}) {
      EXPECT_EQ(ReadAll(bytes, piece), Sequence(0, c.ends ? 9 : 18)) << piece;
    }
    // Before the first video packet every one of them is passed over.
    const Bytes first = Concat({Start(), c.between, VideoPacket(0xE0, Sequence(9, 9)), EndCode(), Bytes(8, 0)});
    EXPECT_EQ(ReadAll(first, 4096), Sequence(9, 9));
  }
}

TEST(SystemStreamReaderTest, RepeatedSystemHeaderIsSkipped) {
  // The repeated header's table bytes would be garbage as a start code if not skipped.
  const Bytes bytes = Concat({Start(), VideoPacket(0xE0, Sequence(0, 9)), Pack(), SystemHeader({0xC0, 0xE0, 0xE1}),
                              VideoPacket(0xE0, Sequence(0x20, 9)), Pack(), SystemHeader({}, 3),
                              VideoPacket(0xE0, Sequence(0x40, 2)), EndCode(), Bytes(8, 0)});
  EXPECT_EQ(ReadAll(bytes, 7), Concat({Sequence(0, 9), Sequence(0x20, 9), Sequence(0x40, 2)}));
}

TEST(SystemStreamReaderTest, StreamWithoutEndCodeEndsAtTheLastPacket) {
  const Bytes bytes = Concat({Start(), VideoPacket(0xE0, Sequence(0, 9)), VideoPacket(0xE0, Sequence(9, 9))});
  EXPECT_EQ(ReadAll(bytes, 4), Sequence(0, 18));
}

struct GapCase {
  const char* name;
  Bytes gap;  // between two video packets, where a start code is expected
};

// Bytes that begin no start code of the system layer are searched through; the packets
// after them still arrive.
const GapCase gap_cases[] = {
    {"ThreeZeros", {0x00, 0x00, 0x00}},
    {"ZeroTailOfA2324ByteSector", Bytes(276, 0)},
    {"Garbage", Bytes(40, 0xA7)},
    {"VideoStartCodeInTheSystemLayer", Concat({StartCode(0xB3), Bytes(10, 0x33)})},
    {"PictureStartCodeAndZeros", Concat({StartCode(0x00), Bytes(3, 0)})},
    {"PrefixAcrossTheFirstRead", Bytes(255, 0xFF)},
    {"PrefixAfterTheFirstRead", Bytes(256, 0xFF)},
    {"LongerThanTheLargestRead", Bytes(200000, 0x00)},
    {"CutPackHeader", {0x00, 0x00, 0x01}},
};

class ReaderGapTest : public ::testing::TestWithParam<GapCase> {};

TEST_P(ReaderGapTest, PacketsAfterTheGapArrive) {
  const Bytes& gap = GetParam().gap;
  const Bytes bytes = Concat({Start(), VideoPacket(0xE0, Sequence(0, 9)), gap, VideoPacket(0xE0, Sequence(9, 9)),
                              gap, Pack(), Packet(0xC0, {0x0F}, Sequence(0x80, 9)), gap, VideoPacket(0xE0, Sequence(18, 3)),
                              EndCode(), gap, VideoPacket(0xE0, Sequence(0x60, 9))});
  for (const uint32_t piece : {4u, 4096u}) {
    EXPECT_EQ(ReadAll(bytes, piece), Sequence(0, 21)) << piece;
  }
  // A gap that runs to the end of the file ends the stream.
  EXPECT_EQ(ReadAll(Concat({Start(), VideoPacket(0xE0, Sequence(0, 9)), gap}), 4), Sequence(0, 9));
}

INSTANTIATE_TEST_SUITE_P(Gaps, ReaderGapTest, ::testing::ValuesIn(gap_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// However the gaps lie, the searches read each byte of the file a few times at most: start
// codes of the video layer are searched past rather than stopped at one by one, and a
// search's reads grow from a few bytes.
TEST(SystemStreamReaderTest, SearchesReadTheFileAFewTimesAtMost) {
  Bytes video_codes;
  for (int i = 0; i < 20000; ++i) Append(video_codes, StartCode(static_cast<uint8_t>(i % 0xB9)));
  Bytes packs_after_single_bytes;
  for (int i = 0; i < 5000; ++i) Append(packs_after_single_bytes, Concat({{0x77}, Pack()}));
  for (const Bytes& gap : {video_codes, packs_after_single_bytes, Bytes(300000, 0)}) {
    MemoryByteStream stream(Concat({Start(), VideoPacket(0xE0, Sequence(0, 9)), gap, VideoPacket(0xE0, Sequence(9, 9))}));
    EXPECT_EQ(ReadAll(stream, 4096), Sequence(0, 18));
    EXPECT_LE(stream.BytesRead(), 4 * stream.Size()) << gap.size();
    EXPECT_LE(stream.ReadCalls(), stream.Size() / 4) << gap.size();
  }
}

// A gap longer than any real file leaves (16 MiB) counts as the end of the data, so a
// hostile file cannot hold a decode step for hours; one just shorter is searched through.
TEST(SystemStreamReaderTest, SearchGivesUpAfterSixteenMegabytes) {
  constexpr size_t Limit = 16 * 1024 * 1024;
  for (const auto& [gap, arrives] : {std::pair{Limit - 100, true}, std::pair{Limit + 100, false}}) {
    MemoryByteStream stream(Concat({Start(), VideoPacket(0xE0, Sequence(0, 9)), Bytes(gap, 0), VideoPacket(0xE0, Sequence(9, 9))}));
    EXPECT_EQ(ReadAll(stream, 64), arrives ? Sequence(0, 18) : Sequence(0, 9)) << gap;
    EXPECT_LE(stream.BytesRead(), Limit + 200000) << gap;
  }
}

// Program-stream packs and packet headers, mixed with the ISO/IEC 11172-1 forms.
TEST(SystemStreamReaderTest, ProgramStreamPacksAndPackets) {
  const Bytes bytes = Concat({ProgramPack(), SystemHeader({0xE0, 0xC0}), ProgramPacket(0xE0, {}, Sequence(0, 9)),
                              ProgramPack(5), ProgramPacket(0xC0, {0x21, 0, 1, 0, 1}, Sequence(0x80, 9)),
                              ProgramPacket(0xE0, {0x31, 0, 3, 0, 1, 0x11, 0, 3, 0, 1, 0xFF}, Sequence(9, 9)),
                              Pack(), VideoPacket(0xE0, Sequence(18, 4)), ProgramPack(7),
                              ProgramPacket(0xE0, Bytes(20, 0xFF), {}), ProgramPacket(0xE0, {}, Sequence(22, 2)),
                              EndCode()});
  EXPECT_EQ(ReadAll(bytes, 5), Sequence(0, 24));
}

// A packet of the wanted stream whose header leaves no payload bytes is passed over; the
// packets after it still arrive.
TEST(SystemStreamReaderTest, PacketsWithoutPayloadArePassedOver) {
  const Bytes empty_headers[] = {
      {},                                       // length 0
      {0x0F},                                   // just the "no time stamps" byte
      {0xFF, 0xFF, 0xFF},                       // stuffing only
      {0x40, 0x2E},                             // STD fields running into the end
      {0x21, 0x00, 0x01, 0x00, 0x01},           // PTS only
      {0x31, 0x00, 0x03, 0x00, 0x01, 0x11},     // PTS and DTS cut short
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x2E, 0x0F},  // longer than a start-code read
      Bytes(65535, 0xFF),                       // longest possible packet, all stuffing
  };
  for (const Bytes& header : empty_headers) {
    const Bytes bytes = Concat({Start(), VideoPacket(0xE0, Sequence(0, 5)), Packet(0xE0, header, {}),
                                Packet(0xE0, header, {}), Pack(), VideoPacket(0xE0, Sequence(5, 5)), EndCode()});
    EXPECT_EQ(ReadAll(bytes, 3), Sequence(0, 10)) << "header of " << header.size() << " bytes";
  }
  // Even when nothing but empty packets precede the end.
  EXPECT_EQ(ReadAll(Concat({Start(), Packet(0xE0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, {}), EndCode(), Bytes(8, 0)}), 3),
            Bytes{});
}

TEST(SystemStreamReaderTest, LongestPacketFillsTheBuffer) {
  const Bytes payload = Sequence(0, 65534);
  const Bytes bytes = Concat({Start(), VideoPacket(0xE0, payload), VideoPacket(0xE0, Sequence(1, 9))});
  for (const uint32_t piece : {65534u, 65536u, 70000u, 4097u}) {
    EXPECT_EQ(ReadAll(bytes, piece), Concat({payload, Sequence(1, 9)})) << piece;
  }
}

// A wanted packet with a length below 6: the next search starts right after its declared
// end, so the following packet is still found. Such a packet of another stream is skipped
// by a length that wraps far past the end, which ends the stream.
TEST(SystemStreamReaderTest, PacketLengthsBelowSix) {
  for (uint32_t length = 0; length < 6; ++length) {
    Bytes body = Sequence(0x70, length);
    if (length > 0) body[0] = 0x0F;
    Bytes wanted = Concat({StartCode(0xE0), {0x00, static_cast<uint8_t>(length)}, body});
    const Bytes expected = Concat({Sequence(0, 4), length > 1 ? Sequence(0x71, length - 1) : Bytes{}, Sequence(4, 12)});
    EXPECT_EQ(ReadAll(Concat({Start(), VideoPacket(0xE0, Sequence(0, 4)), wanted, VideoPacket(0xE0, Sequence(4, 12))}), 3),
              expected)
        << length;

    Bytes other = Concat({StartCode(0xC0), {0x00, static_cast<uint8_t>(length)}, Sequence(0x90, length)});
    EXPECT_EQ(ReadAll(Concat({Start(), VideoPacket(0xE0, Sequence(0, 4)), other, VideoPacket(0xE0, Sequence(4, 4))}), 3),
              Sequence(0, 4))
        << length;
    // As the last thing in the file it is shorter than a start-code read: the end.
    EXPECT_EQ(ReadAll(Concat({Start(), VideoPacket(0xE0, Sequence(0, 4)), wanted}), 3), Sequence(0, 4)) << length;
  }
}

// A file cut short inside a wanted packet gives the bytes that are there, then ends.
TEST(SystemStreamReaderTest, FileCutInsideAPacket) {
  Bytes bytes = Concat({Start(), VideoPacket(0xE0, Sequence(0, 8)), VideoPacket(0xE0, Sequence(8, 100))});
  bytes.resize(bytes.size() - 60);
  EXPECT_EQ(ReadAll(bytes, 16), Sequence(0, 48));
  // Cut inside the stuffing of the packet header: no payload, and no look past the bytes read.
  Bytes header_cut = Concat({Start(), VideoPacket(0xE0, Sequence(0, 8)), Packet(0xE0, Bytes(8, 0xFF), Sequence(8, 4))});
  header_cut.resize(header_cut.size() - 6);
  EXPECT_EQ(ReadAll(header_cut, 16), Sequence(0, 8));
}

// The same fixture read through a real file gives the same bytes as in memory.
TEST(SystemStreamReaderTest, ReadsThroughAFile) {
  const Bytes bytes = Concat({Start(), VideoPacket(0xE0, Sequence(0, 50)), Packet(0xC0, {0x0F}, Sequence(0xA0, 30)),
                              Packet(0xE0, {0xFF, 0x40, 0x2E, 0x21, 0, 1, 0, 1}, Sequence(50, 50)),
                              Packet(0xE0, {0x0F}, {}), Pack(), SystemHeader({0xE0}), VideoPacket(0xE0, Sequence(100, 3)),
                              EndCode()});
  TempDir dir;
  auto stream = OpenFileStream(dir.Write("fixture.mpg", bytes), OpenMode::ForReading);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(ReadAll(*stream, 7), Sequence(0, 103));
}

}  // namespace
}  // namespace kelmira
