// The bit reader over the real source path: bits, refills, the end of the data, start codes
// and payload collection.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/mpeg1_kernels/kernel_rig.h"

namespace kelmira::test {
namespace {

constexpr const char* MissingEndCode = "Improper or missing sequence end code.";

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// What the reader must deliver: the data padded to whole words, then a zero word and a
// sequence end code.
std::vector<uint8_t> ExpectedBits(std::vector<uint8_t> data) {
  data.resize((data.size() + 3) / 4 * 4, 0);
  data.insert(data.end(), {0, 0, 0, 0, 0x00, 0x00, 0x01, 0xB7});
  return data;
}

void ExpectMissingEndCode(const std::function<void()>& read) {
  try {
    read();
    ADD_FAILURE() << "no message thrown";
  } catch (const char* message) {
    EXPECT_STREQ(message, MissingEndCode);
  }
}

// Buffer sizes from the smallest (one word, refill_words 0) through sizes whose refills land
// at every word of a 32-bit read, to the decode thread's 80000 bytes.
std::vector<uint32_t> BufferSizes() {
  std::vector<uint32_t> sizes;
  for (uint32_t b = 4; b <= 64; b += 4) sizes.push_back(b);
  for (uint32_t b : {5u, 6u, 7u, 13u, 100u, 404u, 80000u}) sizes.push_back(b);
  return sizes;
}

// Reads a stream with a mix of reads of 1 to 32 bits, peeks and skips, and checks every
// result against the stream's bits, then that the next read past the data throws.
void ReadAllAndCompare(const std::vector<uint8_t>& data, uint32_t buffer_bytes,
                       PieceSizes pieces, uint32_t seed) {
  SCOPED_TRACE(testing::Message() << "buffer " << buffer_bytes << " bytes, " << data.size()
                                  << " data bytes, seed " << seed);
  DecoderRig rig(data, buffer_bytes, std::move(pieces));
  BitReader& reader = rig.Reader();
  const std::vector<uint8_t> expected = ExpectedBits(data);
  const int64_t real_bits = static_cast<int64_t>((data.size() + 3) / 4 * 32);
  std::mt19937 random(seed);
  int64_t position = 0;
  while (position < real_bits) {
    const int n = static_cast<int>(std::min<int64_t>(1 + random() % 32, real_bits - position));
    // A peek may look into the appended words, a read only up to the last real word.
    ASSERT_EQ(reader.ShowBits(32), BitsAt(expected, position, 32)) << "at bit " << position;
    switch (random() % 4) {
      case 0:
        ASSERT_EQ(reader.GetBits(n), BitsAt(expected, position, n)) << "at bit " << position;
        break;
      case 1:
        ASSERT_EQ(reader.ShowBits(n), BitsAt(expected, position, n)) << "at bit " << position;
        reader.SkipBits(n);
        break;
      case 2:
        ASSERT_TRUE(reader.PeekEquals(n, BitsAt(expected, position, n)));
        reader.SkipBits(n);
        break;
      default:
        ASSERT_EQ(reader.GetBit(), BitAt(expected, position)) << "at bit " << position;
        position += 1;
        continue;
    }
    position += n;
  }
  EXPECT_TRUE(reader.at_end);
  EXPECT_EQ(reader.words_left, 0);
  ExpectMissingEndCode([&] { reader.ShowBits(1); });
}

TEST(BitReader, BitsReadEqualTheStreamBitsAtEveryBufferSizeAndPieceSize) {
  const std::vector<uint8_t> data = RandomBytes(1001, 7);  // not a multiple of 4
  for (const uint32_t b : BufferSizes()) {
    ReadAllAndCompare(data, b, SmallPieces(b), b);
    ReadAllAndCompare(data, b, [] { return 7u; }, b + 1);
  }
}

// Register reads from every bit of a word: each run of reads of 0 to 32 bits gives the
// stream's bits, and Finish leaves the reader where the run ended, its own reads going on
// from there. Each run stays 8 words short of the data's end, as its callers keep it.
TEST(RegisterBits, ReadsEqualTheStreamBitsAndFinishHandsThePositionBack) {
  const std::vector<uint8_t> data = RandomBytes(4096, 11);
  DecoderRig rig(data, 80000);
  BitReader& reader = rig.Reader();
  std::mt19937 random(5);
  int64_t position = 0;
  reader.ShowBits(1);  // the first fill
  while (position < static_cast<int64_t>(data.size()) * 8 - 64 * 32) {
    SCOPED_TRACE(testing::Message() << "run from bit " << position);
    ASSERT_GE(reader.words_left, 8);
    RegisterBits bits(reader);
    const int reads = 1 + static_cast<int>(random() % 12);
    for (int r = 0; r < reads; ++r) {
      const int n = static_cast<int>(random() % 33);
      if (n > 0) {
        ASSERT_EQ(bits.ShowBits(n), BitsAt(data, position, n)) << "at bit " << position;
      }
      if (n > 0 && random() % 2 == 0) {
        ASSERT_EQ(bits.GetBits(n), BitsAt(data, position, n)) << "at bit " << position;
      } else {
        bits.AdvanceUnchecked(n);
      }
      position += n;
    }
    bits.Finish();
    ASSERT_EQ(rig.StreamBitPosition(), position);
    ASSERT_EQ(reader.ShowBits(32), BitsAt(data, position, 32));
    const int n = 1 + static_cast<int>(random() % 32);  // then the reader's own read
    ASSERT_EQ(reader.GetBits(n), BitsAt(data, position, n));
    position += n;
  }
}

TEST(BitReader, StreamEndsPaddedWithZerosThenZeroWordAndSequenceEndCode) {
  for (size_t length = 1; length <= 9; ++length) {
    for (const uint32_t b : {4u, 8u, 80000u}) {
      ReadAllAndCompare(RandomBytes(length, static_cast<uint32_t>(length)), b, SmallPieces(),
                        static_cast<uint32_t>(length));
    }
  }
}

TEST(BitReader, EmptySourceFailsAtTheFirstRefill) {
  for (const uint32_t b : {4u, 80000u}) {
    DecoderRig rig({}, b);
    ExpectMissingEndCode([&] { rig.Reader().ShowBits(32); });
    EXPECT_TRUE(rig.Reader().at_end);
  }
}

TEST(BitReader, ThirtyTwoBitReadAtWordStartTakesTheWholeWordAndLandsOnTheNext) {
  DecoderRig rig({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0, 0, 0, 0}, 80000);
  BitReader& reader = rig.Reader();
  EXPECT_EQ(reader.GetBits(32), 0x12345678u);
  EXPECT_EQ(reader.bit_offset, 0);
  EXPECT_EQ(rig.StreamBitPosition(), 32);
  EXPECT_EQ(reader.ShowBits(32), 0x9ABCDEF0u);
  EXPECT_EQ(reader.GetBits(4), 0x9u);
  EXPECT_EQ(reader.GetBits(32), 0xABCDEF00u);  // across the word boundary
  EXPECT_EQ(reader.bit_offset, 4);
  EXPECT_EQ(reader.ShowBits(32), 0u);  // the last data word, then the appended zero word
  reader.SkipWord();
  EXPECT_EQ(reader.bit_offset, 4);
  EXPECT_EQ(rig.StreamBitPosition(), 100);
}

TEST(BitReader, ReadingIntoTheAppendedZeroWordMakesTheNextReadThrow) {
  DecoderRig rig({0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45}, 80000);
  BitReader& reader = rig.Reader();
  EXPECT_EQ(reader.GetBits(32), 0xABCDEF01u);
  EXPECT_EQ(reader.GetBits(8), 0x23u);
  // Peeks over the end see the padding, the zero word and the end code.
  EXPECT_EQ(reader.ShowBits(32), 0x45000000u);
  reader.SkipBits(16);
  EXPECT_EQ(reader.ShowBits(32), 0x00000000u);
  EXPECT_EQ(reader.GetBits(8), 0u);  // the last padding byte: still a real word
  EXPECT_EQ(reader.words_left, 0);  // the position is now in the appended zero word
  ExpectMissingEndCode([&] { reader.GetBits(8); });
}

struct StartCodeCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int skip_bits;           // read before the search
  int result;              // of NextStartCode
  int64_t position;        // bit position after it
  uint32_t peek;           // ShowBits(32) there (when found)
};

TEST(BitReader, NextStartCodeCases) {
  const StartCodeCase cases[] = {
      {"longer zero run leaves the last two zero bytes ahead",
       {0x00, 0x00, 0x00, 0x01, 0xB3, 0x11, 0x22, 0x33}, 0, 1, 8, 0x000001B3},
      {"at a byte-aligned prefix does not move",
       {0xFF, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x00, 0x00}, 8, 1, 8, 0x000001B8},
      {"unaligned position is first aligned",
       {0xF0, 0x00, 0x00, 0x01, 0x00, 0x9, 0x9, 0x9}, 3, 1, 8, 0x00000100},
      {"a prefix before the bit position is not found again",
       {0x00, 0x00, 0x01, 0xB5, 0x00, 0x00, 0x01, 0xB2, 0, 0, 0, 0}, 1, 1, 32, 0x000001B2},
      {"00 00 02 01 is not a prefix",
       {0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x01, 0xAF, 0, 0, 0, 0}, 0, 1, 32, 0x000001AF},
      {"prefix split over two words",
       {0x55, 0x55, 0x55, 0x00, 0x00, 0x01, 0x01, 0x77}, 0, 1, 24, 0x00000101},
      {"data ends without a prefix: the appended end code is not found",
       {0x12, 0x00, 0x00, 0x34, 0x56}, 0, -2, 64, 0},
  };
  for (const StartCodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderRig rig(c.bytes, 80000);
    BitReader& reader = rig.Reader();
    if (c.skip_bits > 0) reader.SkipBits(c.skip_bits);
    EXPECT_EQ(reader.NextStartCode(), c.result);
    EXPECT_EQ(rig.StreamBitPosition(), c.position);
    if (c.result == 1) {
      EXPECT_EQ(reader.ShowBits(32), c.peek);
    }
  }
}

// A final sequence end code that straddles the last two words: the refill that finds the
// source exhausted falls inside its prefix, and the step back must still find the prefix.
TEST(BitReader, StartCodePrefixStaysReadableWhenTheExhaustingRefillFallsInsideIt) {
  for (const uint32_t b : BufferSizes()) {
    SCOPED_TRACE(testing::Message() << "buffer " << b);
    for (size_t lead = 1; lead <= 12; ++lead) {
      std::vector<uint8_t> bytes(lead, 0x5A);
      bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0xB7});
      DecoderRig rig(bytes, b, SmallPieces(static_cast<uint32_t>(lead)));
      BitReader& reader = rig.Reader();
      ASSERT_EQ(reader.NextStartCode(), 1) << "lead " << lead;
      ASSERT_EQ(reader.ShowBits(32), 0x000001B7u) << "lead " << lead;
      reader.SkipWord();
    }
  }
}

// A synthetic stream with start codes at every byte alignment, each followed by a unique
// tag, so a start code found at the wrong place shows in the tag.
std::vector<uint8_t> TaggedStartCodes(std::vector<size_t>& offsets) {
  std::mt19937 random(11);
  std::vector<uint8_t> bytes;
  for (uint32_t tag = 0; tag < 120; ++tag) {
    const size_t filler = random() % 13;
    for (size_t i = 0; i < filler; ++i) bytes.push_back(static_cast<uint8_t>(0x02 + random() % 250));
    if (tag % 9 == 3) bytes.insert(bytes.end(), {0x00, 0x00});  // longer zero runs
    offsets.push_back(bytes.size());
    bytes.insert(bytes.end(), {0x00, 0x00, 0x01, static_cast<uint8_t>(0xB0 + tag % 16),
                               static_cast<uint8_t>(tag + 1)});
  }
  offsets.push_back(bytes.size());
  bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0xB7});
  return bytes;
}

TEST(BitReader, NextStartCodeFindsEveryTaggedStartCodeAtEveryBufferSize) {
  std::vector<size_t> offsets;
  const std::vector<uint8_t> bytes = TaggedStartCodes(offsets);
  for (const uint32_t b : BufferSizes()) {
    SCOPED_TRACE(testing::Message() << "buffer " << b);
    DecoderRig rig(bytes, b, SmallPieces(b));
    BitReader& reader = rig.Reader();
    for (size_t i = 0; i < offsets.size(); ++i) {
      ASSERT_EQ(reader.NextStartCode(), 1) << "start code " << i;
      ASSERT_EQ(reader.ShowBits(32), BitsAt(bytes, offsets[i] * 8, 32)) << "start code " << i;
      if (i + 1 < offsets.size()) {
        reader.SkipWord();
        ASSERT_EQ(reader.GetBits(8), static_cast<uint32_t>(i + 1)) << "tag of start code " << i;
      }
    }
  }
}

TEST(BitReader, ReadUntilStartCodeCollectsTheBytesBeforeThePrefix) {
  BitWriter w;
  w.PutBytes({'k', 'e', 'l', 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0xB8});
  DecoderRig rig(w.Bytes(), 80000);
  const PayloadBuffer payload = rig.Reader().ReadUntilStartCode();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(*payload, (std::vector<uint8_t>{'k', 'e', 'l', 0x00, 0x00, 0x02, 0x00}));
  EXPECT_EQ(rig.Reader().ShowBits(32), 0x000001B8u);
}

TEST(BitReader, ReadUntilStartCodeAtThePrefixCollectsNothing) {
  DecoderRig rig({0x00, 0x00, 0x01, 0xB2, 0, 0, 0, 0}, 80000);
  const PayloadBuffer payload = rig.Reader().ReadUntilStartCode();
  ASSERT_NE(payload, nullptr);
  EXPECT_TRUE(payload->empty());
}

TEST(BitReader, ReadExtraInformation) {
  {
    DecoderRig rig({0x7F, 0xFF, 0, 0}, 80000);
    EXPECT_EQ(rig.Reader().ReadExtraInformation(), nullptr);
    EXPECT_EQ(rig.StreamBitPosition(), 1);
  }
  for (const size_t count : {size_t{1}, size_t{3}, size_t{2048}, size_t{2049}}) {
    SCOPED_TRACE(count);
    const std::vector<uint8_t> payload = RandomBytes(count, static_cast<uint32_t>(count));
    BitWriter w;
    for (const uint8_t byte : payload) {
      w.Put(1, 1);
      w.Put(byte, 8);
    }
    w.Put(0, 1);
    w.Put(0x5, 3);
    DecoderRig rig(w.Bytes(), 80000);
    const PayloadBuffer got = rig.Reader().ReadExtraInformation();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, payload);
    // Grown in steps of 2048 bytes: 2049 bytes need exactly one step beyond the first.
    EXPECT_EQ(got->capacity(), (count + 2047) / 2048 * 2048);
    EXPECT_EQ(rig.Reader().GetBits(3), 0x5u);
  }
}

TEST(BitReader, PayloadRunningIntoTheEndOfTheDataThrows) {
  DecoderRig rig({'a', 'b', 'c', 'd', 'e'}, 80000);
  ExpectMissingEndCode([&] { rig.Reader().ReadUntilStartCode(); });
}

}  // namespace
}  // namespace kelmira::test
