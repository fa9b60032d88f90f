// Block decoding: DC prediction, both dequantisations, the choice of transform, and the
// bounds that keep a damaged block inside the buffered words.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "mpeg1/vlc_codes.h"
#include "mpeg1/vlc_tables.h"
#include "tests/mpeg1_kernels/kernel_rig.h"
#include "tests/mpeg1_kernels/plain_idct.h"

namespace kelmira::test {
namespace {

using Block = std::array<int16_t, 64>;

// What the block's transform must give after decoding: the dequantised coefficients
// through the inverse DCT written out plainly, whichever form of it the decoder picks.
Block Transformed(const Block& coefficients) { return PlainIdct(coefficients); }

// Whether every non-zero coefficient lies where the block's shape says: a shape that
// claims less than the block holds would give a transform that drops coefficients.
bool ShapeCovers(const BlockState& b) {
  for (int i = 0; i < 64; ++i) {
    if (b.coefficients[i] == 0) continue;
    switch (b.shape) {
      case BlockShape::Dc: if (i != 0) return false; break;
      case BlockShape::Single: if (i != b.position) return false; break;
      case BlockShape::Low: if ((i & 0x24) != 0) return false; break;
      case BlockShape::Full: break;
    }
  }
  return true;
}

Block CoefficientsAt(std::initializer_list<std::pair<int, int16_t>> values) {
  Block b{};
  for (const auto& [position, value] : values) b[position] = value;
  return b;
}

// The transform of the decoded block, once its shape is checked against its coefficients.
Block Output(DecoderContext& d) {
  EXPECT_TRUE(ShapeCovers(d.block)) << "shape " << static_cast<int>(d.block.shape);
  Block b;
  std::memcpy(b.data(), d.block.coefficients, sizeof d.block.coefficients);
  return Transformed(b);
}

// Escape code: run and a level of -256..255.
std::string Escape(int run, int level) {
  BitWriter w;
  w.Put(coeff_escape_code);
  w.Put(static_cast<uint32_t>(run), 6);
  if (level == 0 || level >= 128) {
    w.Put(0, 8);
    w.Put(static_cast<uint32_t>(level), 8);
  } else if (level <= -128) {
    w.Put(0x80, 8);
    w.Put(static_cast<uint32_t>(level + 256), 8);
  } else {
    w.Put(static_cast<uint32_t>(level) & 0xFF, 8);
  }
  std::string digits;
  for (int64_t i = 0; i < w.BitCount(); ++i) digits += BitAt(w.Bytes(), i) != 0 ? '1' : '0';
  return digits;
}

// The kernel tables this CPU runs: they read the register-held bits with different shift
// instructions (BMI2's with the AVX2 table, where the processor has them).
std::vector<const DecoderKernels*> TablesThisCpuRuns() {
  std::vector<const DecoderKernels*> tables;
  for (const KernelCpu cpu : {KernelCpu::C, KernelCpu::Sse2, KernelCpu::Avx2}) {
    if (CpuRuns(cpu)) tables.push_back(&KernelsFor(cpu));
  }
  return tables;
}

struct BlockRig {
  explicit BlockRig(const std::string& bits, uint32_t buffer_bytes = 80000)
      : rig(Stream(bits), buffer_bytes), d(rig.Context()) {
    d.slice.quantizer_scale = 1;
    rig.Reader().ShowBits(1);
  }
  static std::vector<uint8_t> Stream(const std::string& bits) {
    BitWriter w;
    w.Put(bits);
    // What follows the block: enough words that a large buffer has the block read without
    // checks, small buffers with them.
    for (int i = 0; i < 128; ++i) w.Put(0x5A5A5A5A, 32);
    return w.Bytes();
  }
  int64_t Decode(int index) {
    const int64_t before = rig.StreamBitPosition();
    d.block_decoder.DecodeBlock(index);
    return rig.StreamBitPosition() - before;
  }
  DecoderRig rig;
  DecoderContext& d;
};

TEST(BlockDecoder, IntraLuminanceWorkedBlock) {
  // DC 101 010 (size 3, diff -5), 0100 0 (run 0, +2), 011 1 (run 1, -1), end of block.
  BlockRig b("101 010 0100 0 011 1 10");
  b.d.macroblock.intra = true;
  b.d.macroblock.address = 5;
  b.d.macroblock.last_intra_address = 3;
  b.d.slice.quantizer_scale = 4;
  b.d.block.dc_predictor_y = 555;
  EXPECT_EQ(b.Decode(0), 17);
  EXPECT_EQ(b.d.block.dc_predictor_y, 984);
  // (2 × 2 × 4 × 16) / 16 = 16, made odd to 15; (2 × -1 × 4 × 19) / 16 = -9 (-9.5 toward zero).
  EXPECT_EQ(Output(b.d), Transformed(CoefficientsAt({{0, 984}, {1, 15}, {16, -9}})));
}

TEST(BlockDecoder, NonIntraSingleCoefficient) {
  BlockRig b("11 10");  // run 0, level -1; end of block
  b.d.macroblock.intra = false;
  b.d.slice.quantizer_scale = 3;
  EXPECT_EQ(b.Decode(2), 4);
  // (-3 × 3 × 16) / 16 = -9, odd already: -9 alone at position 0, -1.125 everywhere.
  Block expected;
  expected.fill(-1);
  EXPECT_EQ(Output(b.d), expected);
  EXPECT_EQ(Output(b.d), Transformed(CoefficientsAt({{0, -9}})));
}

// After the first coefficient only end_of_block ("10") ends the block: a next code that
// begins with the same bit (run 0 level ±1, "11s") is read on, as are the others.
TEST(BlockDecoder, OnlyEndOfBlockEndsABlockAfterItsFirstCoefficient) {
  struct Case {
    const char* name;
    std::string bits;
    bool intra;
    int64_t consumed;
    Block coefficients;
  };
  // Scale 1, default matrices. Intra: DC size 0 from a reset predictor is 1024; run 0 level
  // 1 at position 1 is (1 × 16) / 8 = 2, made odd to 1. Non-intra: level ±1 at weight 16 is
  // (3 × 16) / 16 = ±3.
  const Case cases[] = {
      {"intra, then 11s", "100 110 10", true, 8, CoefficientsAt({{0, 1024}, {1, 1}})},
      {"intra, then 011s", "100 0111 10", true, 9, CoefficientsAt({{0, 1024}, {8, -1}})},
      {"intra, end of block", "100 10", true, 5, CoefficientsAt({{0, 1024}})},
      {"non-intra, then 11s", "10 111 10", false, 7, CoefficientsAt({{0, 3}, {1, -3}})},
      {"non-intra, then 0100s", "11 0100 0 10", false, 9, CoefficientsAt({{0, -3}, {1, 5}})},
      {"non-intra, end of block", "10 10", false, 4, CoefficientsAt({{0, 3}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockRig b(c.bits);
    b.d.macroblock.intra = c.intra;
    b.d.macroblock.address = 5;
    b.d.macroblock.last_intra_address = 3;
    EXPECT_EQ(b.Decode(0), c.consumed);
    EXPECT_EQ(Output(b.d), Transformed(c.coefficients));
  }
}

// The shape each block takes picks its transform: the fewest coefficients it may hold.
// Zig-zag index 10 is raster 32 (row 4), outside the low quadrant.
TEST(BlockDecoder, ShapeFollowsTheCodedPositions) {
  const struct {
    const char* name;
    std::string bits;
    bool intra;
    BlockShape shape;
    int position;  // for Single
  } cases[] = {
      {"intra, DC only", "100 10", true, BlockShape::Dc, 0},
      {"intra, DC and one AC", "100 110 10", true, BlockShape::Low, 0},
      {"non-intra, position 0 alone", "11 10", false, BlockShape::Dc, 0},
      {"non-intra, position 1 alone", "011 0 10", false, BlockShape::Single, 1},
      {"non-intra, row 4 alone", Escape(10, 3) + "10", false, BlockShape::Single, zigzag[10]},
      {"non-intra, level 0 alone", Escape(5, 0) + "10", false, BlockShape::Single, zigzag[5]},
      {"non-intra, rows and columns 0-3", "10 110" + Escape(7, 2) + "10", false, BlockShape::Low, 0},
      {"non-intra, then row 4", "10" + Escape(9, 1) + "10", false, BlockShape::Full, 0},
      {"intra, then column 4", "100" + Escape(13, -4) + "10", true, BlockShape::Full, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.bits);
    BlockRig b(c.bits);
    b.d.macroblock.intra = c.intra;
    b.d.macroblock.address = 5;
    b.d.macroblock.last_intra_address = 3;
    EXPECT_EQ(b.Decode(0), ParseCode(c.bits.c_str()).length);
    EXPECT_EQ(static_cast<int>(b.d.block.shape), static_cast<int>(c.shape));
    if (c.shape == BlockShape::Single) {
      EXPECT_EQ(b.d.block.position, c.position);
    }
    EXPECT_TRUE(ShapeCovers(b.d.block));
  }
}

TEST(BlockDecoder, CoefficientsDequantisedToZeroAddNothing) {
  // Run 1 level 12 (position 1: 25 × 4 × 16 / 16 = 100, made odd to 99), then an escape
  // with level 0 at position 8 (0 whatever its weight) and run 0 level 1 at position 16
  // with weight 2: (3 × 4 × 2) / 16 = 1.5, so 1.
  BlockRig b("0000 0000 0011 011 0" + Escape(0, 0) + "11 0" + "10");
  b.d.macroblock.intra = false;
  b.d.slice.quantizer_scale = 4;
  b.d.non_intra_quantizer_matrix[8] = 200;
  b.d.non_intra_quantizer_matrix[16] = 2;
  b.d.block_decoder.MatricesChanged();
  b.Decode(0);
  EXPECT_EQ(Output(b.d), Transformed(CoefficientsAt({{1, 99}, {16, 1}})));
}

// Which predictor each block uses, and when it restarts from 1024.
TEST(BlockDecoder, DcPredictors) {
  const struct {
    int index;
    int gap;  // address - last_intra_address
    int16_t y, cb, cr;
    const char* dc_code;  // size code and differential
    int16_t expected;     // the block's predictor afterwards, and its DC coefficient
  } cases[] = {
      {4, 1, 0, 800, 0, "01 1", 808},         // chroma size 1, +1, continued
      {4, 2, 0, 800, 0, "01 1", 1032},        // restarted
      {5, 1, 0, 0, 600, "00", 600},           // chroma size 0
      {5, 3, 0, 0, 600, "10 01", 1024 - 16},  // chroma size 2, -2
      {0, 1, 500, 0, 0, "00 1", 508},         // luma size 1, +1
      {0, 2, 500, 0, 0, "00 1", 1032},
      {1, 9, 500, 0, 0, "00 1", 508},         // blocks 1-3 never restart
      {2, 9, 500, 0, 0, "01 00", 500 - 24},
      {3, 9, 500, 0, 0, "100", 500},
      {3, 9, 32760, 0, 0, "00 1", -32768},    // 16-bit arithmetic
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.index << " gap " << c.gap << " " << c.dc_code);
    BlockRig b(std::string(c.dc_code) + "10");
    b.d.macroblock.intra = true;
    b.d.macroblock.address = 20;
    b.d.macroblock.last_intra_address = 20 - c.gap;
    b.d.block.dc_predictor_y = c.y;
    b.d.block.dc_predictor_cb = c.cb;
    b.d.block.dc_predictor_cr = c.cr;
    const int64_t consumed = b.Decode(c.index);
    EXPECT_EQ(consumed, ParseCode(c.dc_code).length + 2);
    const int16_t* predictors[] = {&b.d.block.dc_predictor_y, &b.d.block.dc_predictor_cb,
                                   &b.d.block.dc_predictor_cr};
    const int which = c.index < 4 ? 0 : c.index - 3;
    EXPECT_EQ(*predictors[which], c.expected);
    const int16_t before[] = {c.y, c.cb, c.cr};
    for (int other = 0; other < 3; ++other) {
      if (other != which) {
        EXPECT_EQ(*predictors[other], before[other]);
      }
    }
    EXPECT_EQ(Output(b.d), Transformed(CoefficientsAt({{0, c.expected}})));
  }
}

// One coefficient at position 1 (zig-zag index 1), through each dequantisation.
TEST(BlockDecoder, Dequantisation) {
  const struct {
    bool intra;
    int level;
    uint8_t weight;
    uint32_t scale;
    int16_t expected;
  } cases[] = {
      // Intra: (2 × level × scale × W) / 16 toward zero; an even non-zero result moves one
      // step toward zero; then -2048..2047. The design's old value follows "was".
      {true, 2, 16, 4, 15},         // 16 → 15 (was 16)
      {true, -1, 19, 4, -9},        // -9.5 → -9 (was -10, shifted toward minus infinity)
      {true, 1, 13, 1, 1},          // 1.625 → 1 (was 0)
      {true, -1, 13, 1, -1},        // (was -2)
      {true, -3, 16, 1, -5},        // -6 → -5 (was -6)
      {true, 2, 8, 1, 1},           // 2 → 1
      {true, 0, 16, 31, 0},         // level 0 only through the escape
      {true, 64, 16, 16, 2047},     // 2048 → 2047
      {true, -64, 16, 16, -2047},   // -2048 → -2047
      {true, -129, 16, 16, -2048},  // -4128 → -4127, saturated
      {true, 23, 31, 23, 2047},     // 2049, the first beyond 2048: saturated
      {true, -23, 31, 23, -2048},   // -2049 stays odd, saturated to -2048
      {true, 255, 255, 31, 2047},   // 251971 saturated (was -10174, the low 16 bits)
      {true, -256, 255, 31, -2048}, // -252960 (was 9184)
      // Non-intra: ((2 × level + sign(level)) × scale × W) / 16 toward zero, then the same.
      {false, -1, 16, 3, -9},       // -9 stays odd (was -8)
      {false, 0, 16, 1, 0},         // sign(0) = 0
      {false, 0, 32, 1, 0},         // (was 2: level 0 counted as k = 1)
      {false, 1, 16, 1, 3},         // (was 2)
      {false, -1, 16, 1, -3},       // (was -2)
      {false, -2, 16, 5, -25},      // (was -24)
      {false, 2, 16, 2, 9},         // 10 → 9
      {false, -2, 16, 2, -9},       // -10 → -9
      {false, -1, 5, 1, 0},         // -15 / 16 = 0: truncation toward zero
      {false, 255, 255, 31, 2047},  // 252465 saturated (was -9680)
      {false, -255, 255, 31, -2048},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.intra ? "intra" : "non-intra") << " level " << c.level
                                    << " weight " << int{c.weight} << " scale " << c.scale);
    // Intra: a DC that keeps the predictor at 0 (size 8, diff -128 after a restart), so
    // the AC coefficient alone decides the transform. Non-intra: escape with run 1.
    const std::string bits = c.intra ? "1111 110 0111 1111" + Escape(0, c.level) + "10"
                                     : Escape(1, c.level) + "10";
    BlockRig b(bits);
    b.d.macroblock.intra = c.intra;
    b.d.macroblock.address = 7;
    b.d.macroblock.last_intra_address = -2;
    b.d.slice.quantizer_scale = c.scale;
    b.d.intra_quantizer_matrix[1] = c.weight;
    b.d.non_intra_quantizer_matrix[1] = c.weight;
    b.d.block_decoder.MatricesChanged();
    EXPECT_EQ(b.Decode(0), ParseCode(bits.c_str()).length);
    EXPECT_EQ(Output(b.d), Transformed(CoefficientsAt({{1, c.expected}})));
  }
}

TEST(BlockDecoder, InvalidCodesEndTheBlock) {
  const std::string invalid = "0000 0000 0000 0110 1";
  {
    // After a coefficient: the invalid code (17 bits) ends the block, and the two
    // end-of-block bits are still skipped.
    BlockRig b("0100 0" + invalid + "11");
    b.d.macroblock.intra = false;
    EXPECT_EQ(b.Decode(0), 5 + 17 + 2);
    EXPECT_EQ(Output(b.d), Transformed(CoefficientsAt({{0, 5}})));  // 5 × 16 / 16
  }
  {
    // As the first coefficient of a non-intra block: level -63 at raster position 63.
    BlockRig b(invalid + "10");
    b.d.macroblock.intra = false;
    EXPECT_EQ(b.Decode(0), 17 + 2);
    EXPECT_EQ(Output(b.d), Transformed(CoefficientsAt({{63, -127}})));
  }
  {
    // An invalid DC size code is read as size 0: the seven or eight one bits are skipped.
    BlockRig luma("1111 111 10");
    luma.d.macroblock.intra = true;
    luma.d.macroblock.last_intra_address = -2;
    EXPECT_EQ(luma.Decode(0), 9);
    EXPECT_EQ(luma.d.block.dc_predictor_y, 1024);
    BlockRig chroma("1111 1111 10");
    chroma.d.macroblock.intra = true;
    chroma.d.macroblock.last_intra_address = -2;
    EXPECT_EQ(chroma.Decode(5), 10);
    EXPECT_EQ(chroma.d.block.dc_predictor_cr, 1024);
  }
}

// A damaged block whose runs carry the scan past 63 ends there, so no block reads more
// than its bounded number of words.
TEST(BlockDecoder, ScanPastThePositionLimitEndsTheBlock) {
  const std::string run31 = "0000 0000 0001 1011 0";  // run 31, level 1
  {
    BlockRig b(run31 + run31 + run31 + "10");  // positions 31, 63, then past the end
    b.d.macroblock.intra = false;
    EXPECT_EQ(b.Decode(0), 3 * 17 + 2);
    EXPECT_EQ(Output(b.d), Transformed(CoefficientsAt({{zigzag[31], 3}, {zigzag[63], 3}})));
  }
  {
    // Two hundred run-0 codes and no end of block: 63 AC positions, one code past them.
    std::string bits = "100";  // luma DC size 0
    for (int i = 0; i < 200; ++i) bits += "110";
    BlockRig b(bits);
    b.d.macroblock.intra = true;
    b.d.macroblock.last_intra_address = -2;
    b.d.intra_quantizer_matrix[0] = 16;
    b.d.block_decoder.MatricesChanged();
    EXPECT_EQ(b.Decode(0), 3 + 64 * 3 + 2);
  }
  {
    // The longest codes: escapes of 28 bits in every position of a non-intra block.
    std::string bits;
    for (int i = 0; i < 100; ++i) bits += Escape(0, 200);
    BlockRig b(bits);
    b.d.macroblock.intra = false;
    EXPECT_EQ(b.Decode(0), 65 * 28 + 2);
  }
}

// A reader that cannot hold the 100 words (tiny buffers) or that is near the end of its data
// decodes the same block with checked reads.
TEST(BlockDecoder, SmallBuffersDecodeTheSameBlocks) {
  std::string bits;
  for (int i = 0; i < 40; ++i) bits += Escape(i % 2, 100 + i);
  bits += "0000 0000 0001 0000 1 10";
  const std::string marker = "1100 1010 1111 1110 1011 1010 1011 1110";  // 0xCAFEBABE
  Block reference{};
  for (const uint32_t size : {80000u, 4u, 8u, 12u, 40u, 200u, 404u}) {
    SCOPED_TRACE(size);
    BlockRig b(bits + marker, size);
    b.d.macroblock.intra = false;
    b.d.slice.quantizer_scale = 2;
    b.d.block_decoder.DecodeBlock(0);
    EXPECT_EQ(b.rig.Reader().ShowBits(32), 0xCAFEBABEu);
    if (size == 80000u) reference = Output(b.d);
    EXPECT_EQ(Output(b.d), reference);
  }
  EXPECT_NE(reference, Block{});
}

// The register-held bits start from the reader's position anywhere in a word and count
// the words they load as codes cross them: each block, after any number of filler bits,
// decodes to the same values and leaves the reader right after its end_of_block, through
// the unchecked reads (large buffer) of every kernel table and the checked ones (4 bytes),
// which end at the same place.
TEST(BlockDecoder, BlocksDecodeTheSameFromEveryBitOfAWord) {
  std::string escapes;
  for (int i = 0; i < 8; ++i) escapes += Escape(i % 3, 130 - 37 * i);
  const struct {
    const char* name;
    std::string bits;
    bool intra;
  } cases[] = {
      {"intra: DC size 8, short and long codes", "1111 110 1001 0110 0100 0 0000 0000 0001 1011 0 011 1 10", true},
      {"intra: DC only", "00 1 10", true},
      {"non-intra: escapes", escapes + "10", false},
      {"non-intra: one long code", "0000 0000 0001 0000 1 10", false},
  };
  const std::string marker = "1100 1010 1111 1110 1011 1010 1011 1110";  // 0xCAFEBABE
  for (const auto& c : cases) {
    Block reference{};
    int64_t reference_consumed = -1;
    std::vector<std::pair<uint32_t, const DecoderKernels*>> readings;
    for (const DecoderKernels* table : TablesThisCpuRuns()) readings.push_back({80000u, table});
    readings.push_back({4u, &SelectedKernels()});
    for (const auto& [size, table] : readings) {
      for (int filler = 0; filler < 64; ++filler) {
        SCOPED_TRACE(testing::Message() << c.name << ", buffer " << size << ", table " << table << ", filler " << filler);
        BlockRig b(std::string(static_cast<size_t>(filler), '1') + c.bits + marker, size);
        b.d.kernels = table;
        b.d.macroblock.intra = c.intra;
        b.d.macroblock.address = 5;
        b.d.macroblock.last_intra_address = 3;
        b.d.slice.quantizer_scale = 3;
        for (int left = filler; left > 0; left -= 32) b.rig.Reader().SkipBits(std::min(left, 32));
        const int64_t consumed = b.Decode(c.intra ? 0 : 1);
        EXPECT_EQ(b.rig.Reader().ShowBits(32), 0xCAFEBABEu);
        if (reference_consumed < 0) {
          reference = Output(b.d);
          reference_consumed = consumed;
        }
        EXPECT_EQ(Output(b.d), reference);
        // (A position in the stream only while the buffer holds the whole of it.)
        if (size == 80000u) {
          EXPECT_EQ(consumed, reference_consumed);
        }
      }
    }
    EXPECT_EQ(reference_consumed, std::count_if(c.bits.begin(), c.bits.end(), [](char digit) { return digit != ' '; }));
    EXPECT_NE(reference, Block{});
  }
}

// Blocks of random valid codes (escapes and long codes among them, each block ending in
// end_of_block before position 63 is passed), then random bytes: the register-held reading
// of a large buffer, with each kernel table, and the checked one of small buffers give each
// block the same values and DC predictors and leave the reader before the same bits.
TEST(BlockDecoder, RegisterHeldAndCheckedReadsDecodeTheSameBlocks) {
  std::mt19937 random(2026);
  BitWriter w;
  struct Kind {
    bool intra;
    int index;
  };
  std::vector<Kind> kinds;
  for (int block = 0; block < 3000; ++block) {
    const bool intra = random() % 3 == 0;
    kinds.push_back({intra, static_cast<int>(random() % 6)});
    if (intra) w.Put(kinds.back().index < 4 ? "101 110" : "110 001");  // DC size 3: +6 or -6
    // Codes up to scan position 63; a non-intra block has at least one.
    int position = intra ? 0 : -1;
    const int codes = static_cast<int>(random() % 24) + (intra ? 0 : 1);
    for (int c = 0; c < codes; ++c) {
      if (random() % 8 == 0) {
        const int run = static_cast<int>(random() % 4);
        if (position + run + 1 > 63) break;
        position += run + 1;
        w.Put(Escape(run, static_cast<int>(random() % 511) - 255));
      } else {
        const RunLevelCode& code = run_level_codes[random() % std::size(run_level_codes)];
        if (position + code.run + 1 > 63) break;
        position += code.run + 1;
        w.Put(code.bits);
        w.Put(random() & 1, 1);
      }
    }
    if (position < 0) w.Put("11");  // run 0 level -1 as a first code
    w.Put("10");
  }
  std::vector<uint8_t> bytes = w.Bytes();
  const size_t valid_bytes = bytes.size();
  for (int i = 0; i < 6000; ++i) bytes.push_back(static_cast<uint8_t>(random()));

  struct Result {
    Block values;
    int16_t predictors[3];
    uint32_t next_bits;
    int64_t position;  // in the stream, for the large buffer only
  };
  const auto decode_all = [&](uint32_t buffer_bytes, const DecoderKernels* table) {
    std::vector<Result> results;
    DecoderRig rig(bytes, buffer_bytes);
    DecoderContext& d = rig.Context();
    d.kernels = table;
    d.slice.quantizer_scale = 7;
    rig.Reader().ShowBits(1);
    try {
      for (size_t block = 0; block < 100000; ++block) {
        const Kind kind = block < kinds.size() ? kinds[block] : Kind{block % 2 == 0, static_cast<int>(block % 6)};
        d.macroblock.intra = kind.intra;
        d.macroblock.address = static_cast<int32_t>(block);
        d.macroblock.last_intra_address = static_cast<int32_t>(block) - 1 - static_cast<int32_t>(block % 3 == 0);
        d.block_decoder.DecodeBlock(kind.index);
        const int64_t position = rig.StreamBitPosition();
        results.push_back({Output(d), {d.block.dc_predictor_y, d.block.dc_predictor_cb, d.block.dc_predictor_cr},
                           rig.Reader().ShowBits(32), position});
      }
    } catch (const char*) {
    }
    return results;
  };
  const std::vector<Result> checked = decode_all(4, &SelectedKernels());
  ASSERT_GT(checked.size(), kinds.size());
  for (const DecoderKernels* table : TablesThisCpuRuns()) {
    SCOPED_TRACE(table);
    const std::vector<Result> cached = decode_all(1 << 20, table);
    // The valid blocks end exactly where they were written.
    EXPECT_EQ((cached[kinds.size() - 1].position + 7) / 8, static_cast<int64_t>(valid_bytes));
    for (const uint32_t size : {4u, 400u}) {
      SCOPED_TRACE(size);
      const std::vector<Result> other = size == 4 ? checked : decode_all(size, table);
      ASSERT_EQ(other.size(), cached.size());
      for (size_t i = 0; i < other.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(other[i].values, cached[i].values);
        ASSERT_EQ(std::memcmp(other[i].predictors, cached[i].predictors, sizeof cached[i].predictors), 0);
        ASSERT_EQ(other[i].next_bits, cached[i].next_bits);
      }
    }
  }
}

TEST(BlockDecoder, BlockRunningIntoTheEndOfTheDataThrows) {
  for (const uint32_t size : {4u, 80000u}) {
    SCOPED_TRACE(size);
    // Run-0 codes to the very end of the data: no end of block before the data runs out.
    BitWriter w;
    w.Put("100");
    for (int i = 0; i < 30; ++i) w.Put("0010 0110 0");  // run 0 level 5, 9 bits
    DecoderRig rig(w.Bytes(), size);
    DecoderContext& d = rig.Context();
    d.macroblock.intra = true;
    d.slice.quantizer_scale = 1;
    try {
      d.block_decoder.DecodeBlock(0);
      ADD_FAILURE() << "no message thrown";
    } catch (const char* message) {
      EXPECT_STREQ(message, "Improper or missing sequence end code.");
    }
  }
}

// Random data decoded as blocks until the data runs out: the only outcome is the reader's
// end-of-data text, and the cursor never leaves the allocated words (ASan checks the reads),
// with the kernel tables in turn.
TEST(BlockDecoder, RandomDataEndsCleanlyAtEveryBufferSize) {
  const std::vector<const DecoderKernels*> tables = TablesThisCpuRuns();
  for (const uint32_t size : {4u, 8u, 20u, 400u, 80000u}) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(testing::Message() << "buffer " << size << " seed " << seed);
      std::mt19937 random(seed);
      std::vector<uint8_t> bytes(3000);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
      if (seed % 3 == 0) std::fill(bytes.begin() + 1000, bytes.begin() + 1400, 0);
      DecoderRig rig(bytes, size);
      DecoderContext& d = rig.Context();
      d.kernels = tables[seed % tables.size()];
      const uint32_t* const first = d.bit_buffer.get();
      const uint32_t* const last = first + (size + 3) / 4 + BitBufferSpareWords;
      d.slice.quantizer_scale = 1 + random() % 31;
      int blocks = 0;
      try {
        for (; blocks < 100000; ++blocks) {
          d.macroblock.intra = (random() & 1) != 0;
          d.macroblock.address = blocks;
          d.macroblock.last_intra_address = blocks - 1 - static_cast<int>(random() % 2);
          d.block_decoder.DecodeBlock(static_cast<int>(random() % 6));
          ASSERT_GE(rig.Reader().cursor, first);
          ASSERT_LT(rig.Reader().cursor, last);
        }
        ADD_FAILURE() << "3000 bytes never ran out";
      } catch (const char* message) {
        EXPECT_STREQ(message, "Improper or missing sequence end code.");
      }
      EXPECT_GT(blocks, 10);
    }
  }
}

}  // namespace
}  // namespace kelmira::test
