// Every code of every Annex B list decodes to its value and consumes exactly its length
// when followed by random bits; the special entries (escape, stuffing, end of block,
// invalid patterns) give their values and consume nothing, or 17 bits for run/level.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include "mpeg1/vlc_codes.h"
#include "mpeg1/vlc_tables.h"
#include "tests/mpeg1_kernels/kernel_rig.h"

namespace kelmira::test {
namespace {

std::string Digits(uint32_t value, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += (value >> i & 1) != 0 ? '1' : '0';
  return s;
}

struct CodeCase {
  std::string code;  // written, then followed by random bits
  int32_t value;
  int32_t consumed;  // bits the decoder must take: the code's length, or 0 when invalid
  std::string name;
};

// Writes all cases into one stream, each followed by 24 random bits, and decodes them in
// turn; after each, skips what is left of the code and its random bits. `decode` is given
// the context and the bits to read from: the reader itself, or with `Registers` a
// RegisterBits made from it for each code, finished after it.
template <bool Registers, class Decode>
void RunCasesThrough(const std::vector<CodeCase>& cases, Decode decode) {
  SCOPED_TRACE(Registers ? "register bits" : "reader");
  std::mt19937 random(static_cast<uint32_t>(cases.size()));
  BitWriter w;
  for (const CodeCase& c : cases) {
    w.Put(c.code);
    w.Put(random() & 0xFFFFFF, 24);
  }
  for (int i = 0; i < 10; ++i) w.Put(0xFFFFFFFF, 32);  // the register reads' words
  DecoderRig rig(w.Bytes(), 80000);
  rig.Reader().ShowBits(1);  // the first fill
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name + " " + c.code);
    DecoderContext& d = rig.Context();
    const int64_t before = rig.StreamBitPosition();
    if constexpr (Registers) {
      RegisterBits bits(d.bit_reader);
      EXPECT_EQ(decode(d, bits), c.value);
      bits.Finish();
    } else {
      EXPECT_EQ(decode(d, d.bit_reader), c.value);
    }
    const int64_t consumed = rig.StreamBitPosition() - before;
    EXPECT_EQ(consumed, c.consumed);
    const int64_t rest = static_cast<int64_t>(ParseCode(c.code.c_str()).length) - consumed + 24;
    ASSERT_GE(rest, 0);
    for (int64_t left = rest; left > 0; left -= std::min<int64_t>(left, 32)) {
      rig.Reader().SkipBits(static_cast<int>(std::min<int64_t>(left, 32)));
    }
  }
}

// Through the reader only.
void RunCases(const std::vector<CodeCase>& cases,
              const std::function<int32_t(DecoderContext&)>& decode) {
  RunCasesThrough<false>(cases, [&](DecoderContext& d, BitReader&) { return decode(d); });
}

// Through the reader and through register bits: `decode` takes either.
template <class Decode>
void RunCasesBothWays(const std::vector<CodeCase>& cases, Decode decode) {
  RunCasesThrough<false>(cases, decode);
  RunCasesThrough<true>(cases, decode);
}

// The indices of a `width`-bit table that no code of the list begins.
std::set<uint32_t> Uncovered(const std::vector<std::string>& codes, int width) {
  std::vector<int> covered(size_t{1} << width, 0);
  for (const std::string& bits : codes) {
    const ParsedCode p = ParseCode(bits.c_str());
    for (uint32_t i = 0; i < (1u << (width - p.length)); ++i) {
      ++covered[(p.bits << (width - p.length)) + i];
    }
  }
  std::set<uint32_t> missing;
  for (uint32_t i = 0; i < covered.size(); ++i) {
    if (covered[i] == 0) missing.insert(i);
    EXPECT_LE(covered[i], 1) << "index " << i << " begins two codes";
  }
  return missing;
}

template <size_t N>
std::vector<std::string> Bits(const VlcCode (&codes)[N]) {
  std::vector<std::string> bits;
  for (const VlcCode& c : codes) bits.push_back(c.bits);
  return bits;
}

std::set<uint32_t> Range(uint32_t first, uint32_t last) {
  std::set<uint32_t> s;
  for (uint32_t i = first; i <= last; ++i) s.insert(i);
  return s;
}

// The code lists form prefix codes that leave exactly the tables' invalid indices free:
// a mistyped code shows as an overlap or a gap.
TEST(VlcCodeLists, AreCompletePrefixCodesApartFromTheInvalidPatterns) {
  std::set<uint32_t> address_invalid = Range(0, 7);
  for (uint32_t i : Range(9, 14)) address_invalid.insert(i);
  for (uint32_t i : Range(16, 23)) address_invalid.insert(i);
  std::vector<std::string> address = Bits(address_increment_codes);
  address.push_back(address_stuffing_code);
  address.push_back(address_escape_code);
  EXPECT_EQ(Uncovered(address, 11), address_invalid);
  EXPECT_EQ(Uncovered(Bits(pattern_codes), 9), Range(0, 1));
  EXPECT_EQ(Uncovered(Bits(dc_size_luma_codes), 7), Range(127, 127));
  EXPECT_EQ(Uncovered(Bits(dc_size_chroma_codes), 8), Range(255, 255));

  std::vector<std::string> motion = {motion_zero_code};
  for (const VlcCode& c : motion_magnitude_codes) {
    motion.push_back(std::string(c.bits) + "0");
    motion.push_back(std::string(c.bits) + "1");
  }
  EXPECT_EQ(Uncovered(motion, 11), Range(0, 23));

  for (const bool next : {false, true}) {
    std::vector<std::string> codes = {coeff_escape_code};
    codes.push_back(next ? coeff_next_run0_level1_code : coeff_first_run0_level1_code);
    if (next) codes.push_back(end_of_block_code);
    for (const RunLevelCode& c : run_level_codes) codes.push_back(c.bits);
    // The first table has no end_of_block: "1s" takes the whole 1 half.
    EXPECT_EQ(Uncovered(codes, 16), Range(0, 15)) << (next ? "next" : "first");
  }

  std::set<std::pair<int32_t, int32_t>> pairs;
  for (const RunLevelCode& c : run_level_codes) {
    EXPECT_TRUE(pairs.insert({c.run, c.level}).second) << c.run << "/" << c.level;
  }
  EXPECT_EQ(pairs.size(), 110u);  // with run 0 level 1: the 111 pairs of Table B.5c-g
}

TEST(MacroblockVlc, AddressIncrementCodes) {
  std::vector<CodeCase> cases;
  for (const VlcCode& c : address_increment_codes) {
    cases.push_back({c.bits, c.value, ParseCode(c.bits).length, "increment"});
  }
  cases.push_back({address_escape_code, AddressEscape, 11, "escape"});
  cases.push_back({address_stuffing_code, AddressStuffing, 11, "stuffing"});
  for (uint32_t i = 0; i < 24; ++i) {
    if (i != 8 && i != 15) cases.push_back({Digits(i, 11), -1, 0, "invalid"});
  }
  RunCasesBothWays(cases, [](DecoderContext& d, auto& bits) {
    return d.macroblock_vlc.DecodeAddressIncrement(bits);
  });
}

TEST(MacroblockVlc, PatternCodes) {
  std::vector<CodeCase> cases;
  for (const VlcCode& c : pattern_codes) {
    cases.push_back({c.bits, c.value, ParseCode(c.bits).length, "pattern"});
  }
  cases.push_back({"0000 0000 0", -1, 0, "invalid"});
  cases.push_back({"0000 0000 1", -1, 0, "invalid"});
  RunCasesBothWays(cases,
                   [](DecoderContext&, auto& bits) { return MacroblockVlc::DecodePattern(bits); });
}

TEST(MotionVlc, MotionCodes) {
  std::vector<CodeCase> cases = {{motion_zero_code, 0, 1, "zero"}};
  for (const VlcCode& c : motion_magnitude_codes) {
    const int32_t length = ParseCode(c.bits).length + 1;
    cases.push_back({std::string(c.bits) + "0", c.value, length, "positive"});
    cases.push_back({std::string(c.bits) + "1", -c.value, length, "negative"});
  }
  for (uint32_t i = 0; i < 24; ++i) cases.push_back({Digits(i, 11), -1, 0, "invalid"});
  RunCasesBothWays(cases, [](DecoderContext& d, auto& bits) {
    int32_t code = -1;
    d.motion_vlc.Decode(bits, code);
    return code;
  });
}

// The five flags as one value, so they compare with the code lists in one go.
int32_t Flags(bool quant, bool forward, bool backward, bool pattern, bool intra) {
  return quant << 4 | forward << 3 | backward << 2 | pattern << 1 | intra;
}

// `decode` gives the flags of the next type code as one value.
template <size_t N, class Decode>
void RunTypeCases(const MacroblockTypeCode (&codes)[N], const std::string& invalid,
                  int32_t invalid_flags, Decode decode) {
  std::vector<CodeCase> cases;
  for (const MacroblockTypeCode& c : codes) {
    cases.push_back({c.bits, Flags(c.quant, c.motion_forward, c.motion_backward, c.pattern, c.intra),
                     ParseCode(c.bits).length, "type"});
  }
  cases.push_back({invalid, invalid_flags, 0, "invalid"});
  RunCasesBothWays(cases, decode);
}

TEST(MacroblockVlc, TypeCodesOfIPAndBPictures) {
  // 00 in an I picture: an intra macroblock without quantiser; 000000 in P or B: nothing.
  RunTypeCases(i_type_codes, "00", Flags(false, false, false, false, true),
               [](DecoderContext&, auto& bits) {
                 // Start from the opposite of what is expected most, so every flag must be
                 // written.
                 bool q = true, f = true, b = true, p = true, i = false;
                 MacroblockVlc::DecodeTypeI(bits, q, f, b, p, i);
                 return Flags(q, f, b, p, i);
               });
  for (const bool b_picture : {false, true}) {
    const auto look_up = [b_picture](DecoderContext& d, auto& bits) {
      const MacroblockTypeEntry& e = MacroblockVlc::LookUpType(
          bits, b_picture ? d.macroblock_vlc.b_type_table : d.macroblock_vlc.p_type_table);
      return Flags(e.quant, e.motion_forward, e.motion_backward, e.pattern, e.intra);
    };
    if (b_picture) {
      RunTypeCases(b_type_codes, "000000", 0, look_up);
    } else {
      RunTypeCases(p_type_codes, "000000", 0, look_up);
    }
  }
}

TEST(DcSizeTables, EveryCodeWithAnySuffixGivesItsSizeAndLength) {
  std::mt19937 random(3);
  const struct {
    const VlcCode* codes;
    size_t count;
    const VlcEntry* table;
    int width;
  } tables[] = {
      {dc_size_luma_codes, std::size(dc_size_luma_codes), dc_size_luma_table, 7},
      {dc_size_chroma_codes, std::size(dc_size_chroma_codes), dc_size_chroma_table, 8},
  };
  for (const auto& t : tables) {
    for (size_t c = 0; c < t.count; ++c) {
      const ParsedCode p = ParseCode(t.codes[c].bits);
      for (int k = 0; k < 8; ++k) {
        const uint32_t suffix = random() & ((1u << (t.width - p.length)) - 1);
        const VlcEntry& e = t.table[p.bits << (t.width - p.length) | suffix];
        EXPECT_EQ(e.value, t.codes[c].value) << t.codes[c].bits;
        EXPECT_EQ(e.length, p.length) << t.codes[c].bits;
      }
    }
    const VlcEntry& invalid = t.table[(1u << t.width) - 1];
    EXPECT_EQ(invalid.value, -1);
    EXPECT_EQ(invalid.length, 0);
  }
}

struct RunLevelCase {
  std::string code;
  int32_t run;
  int32_t level;  // not checked for end of block
  int32_t consumed;
  std::string name;
};

// The one-look-up entries of the same cases, each code followed by random bits: the same
// run, level and length for every code but end_of_block and the escape, which, like the
// invalid codes, must give 0 (the caller then decodes them as above).
void CheckOneLookUp(const std::vector<RunLevelCase>& cases, const uint32_t* short_table) {
  std::mt19937 random(static_cast<uint32_t>(cases.size()));
  for (const RunLevelCase& c : cases) {
    SCOPED_TRACE(c.name + " " + c.code);
    const ParsedCode code = ParseCode(c.code.c_str());
    ASSERT_LE(code.length, 32);
    for (int trial = 0; trial < 8; ++trial) {
      const uint32_t after = code.length == 32 ? 0 : static_cast<uint32_t>(random()) >> code.length;
      const uint32_t bits = (code.length == 0 ? 0 : code.bits << (32 - code.length)) | after;
      const uint32_t e = LookUpRunLevel(bits, short_table);
      const bool special = c.run >= RunEscape || c.code.rfind(coeff_escape_code, 0) == 0;
      if (special) {
        ASSERT_EQ(e, 0u);
        continue;
      }
      ASSERT_EQ(RunLevelLength(e), c.consumed);
      ASSERT_EQ(RunLevelAdvance(e), c.run + 1);
      ASSERT_EQ(RunLevelNegative(e) != 0 ? -RunLevelMagnitude(e) : RunLevelMagnitude(e), c.level);
      ASSERT_EQ(RunLevelNegative(e), c.level < 0 ? -1 : 0);
    }
  }
}

void RunRunLevelCases(const std::vector<RunLevelCase>& cases, const uint16_t* table) {
  std::vector<CodeCase> codes;
  for (const RunLevelCase& c : cases) codes.push_back({c.code, 0, c.consumed, c.name});
  size_t index = 0;
  RunCases(codes, [&](DecoderContext& d) {
    const RunLevelCase& c = cases[index++];
    int32_t run = -100, level = -1000;
    DecodeRunLevel(d.bit_reader, table, run, level);
    EXPECT_EQ(run, c.run);
    if (c.run != RunEndOfBlock) {
      EXPECT_EQ(level, c.level);
    } else {
      EXPECT_EQ(level, -1000) << "end of block writes no level";
    }
    return 0;
  });
}

std::vector<RunLevelCase> OrdinaryRunLevelCases() {
  std::vector<RunLevelCase> cases;
  for (const RunLevelCode& c : run_level_codes) {
    const int32_t length = ParseCode(c.bits).length + 1;
    cases.push_back({std::string(c.bits) + "0", c.run, c.level, length, "positive"});
    cases.push_back({std::string(c.bits) + "1", c.run, -c.level, length, "negative"});
  }
  return cases;
}

std::string Escape(uint32_t run, const std::string& level_bits) {
  return std::string(coeff_escape_code) + Digits(run, 6) + level_bits;
}

// The escape forms, and the invalid long codes, which both tables share.
std::vector<RunLevelCase> SharedSpecialCases() {
  std::vector<RunLevelCase> cases = {
      {Escape(5, "00000000 10010000"), 5, 144, 28, "escape f=0"},
      {Escape(63, "10000000 01110000"), 63, -144, 28, "escape f=0x80"},
      {Escape(0, "11111110"), 0, -2, 20, "escape f=0xFE"},
      {Escape(1, "00000001"), 1, 1, 20, "escape +1"},
      {Escape(2, "01111111"), 2, 127, 20, "escape +127"},
      {Escape(3, "10000001"), 3, -127, 20, "escape -127"},
      {Escape(4, "10000000 10000000"), 4, -128, 28, "escape -128"},
      {Escape(6, "10000000 00000001"), 6, -255, 28, "escape -255"},
      {Escape(7, "00000000 11111111"), 7, 255, 28, "escape 255"},
      {Escape(8, "00000000 00000000"), 8, 0, 28, "escape level 0"},
      {"0000 0000 0001 0000 1", 1, -18, 17, "17-bit code"},
  };
  for (uint32_t x = 0; x < 16; ++x) {
    cases.push_back({"0000 0000 0000 " + Digits(x, 4) + "0", RunInvalid, 63, 17, "invalid"});
    cases.push_back({"0000 0000 0000 " + Digits(x, 4) + "1", RunInvalid, -63, 17, "invalid"});
  }
  return cases;
}

TEST(DecodeRunLevel, FirstCoefficientTable) {
  std::vector<RunLevelCase> cases = OrdinaryRunLevelCases();
  cases.push_back({"10", 0, 1, 2, "1s"});
  cases.push_back({"11", 0, -1, 2, "1s"});
  for (const RunLevelCase& c : SharedSpecialCases()) cases.push_back(c);
  RunRunLevelCases(cases, coeff_first_table);
  CheckOneLookUp(cases, coeff_first_short);
}

TEST(DecodeRunLevel, NextCoefficientTable) {
  std::vector<RunLevelCase> cases = OrdinaryRunLevelCases();
  cases.push_back({"110", 0, 1, 3, "11s"});
  cases.push_back({"111", 0, -1, 3, "11s"});
  cases.push_back({"10", RunEndOfBlock, 0, 0, "end of block consumes nothing"});
  for (const RunLevelCase& c : SharedSpecialCases()) cases.push_back(c);
  RunRunLevelCases(cases, coeff_next_table);
  CheckOneLookUp(cases, coeff_next_short);
}

TEST(Zigzag, IsTheZigZagScanInRasterIndices) {
  // Walks the anti-diagonals alternately up and down, starting to the right.
  std::vector<int32_t> walk;
  for (int diagonal = 0; diagonal < 15; ++diagonal) {
    for (int k = 0; k <= diagonal; ++k) {
      const int row = diagonal % 2 == 0 ? diagonal - k : k;
      const int column = diagonal - row;
      if (row < 8 && column < 8) walk.push_back(row * 8 + column);
    }
  }
  EXPECT_EQ(std::vector<int32_t>(zigzag, zigzag + 64), walk);
}

}  // namespace
}  // namespace kelmira::test
