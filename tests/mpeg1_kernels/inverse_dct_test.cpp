// The decoder's inverse DCT: worked values through both entry points, its shortcuts and
// extreme inputs against the documented arithmetic, and its accuracy by the IEEE 1180-1990
// procedure.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "mpeg1/inverse_dct.h"
#include "tests/mpeg1_kernels/plain_idct.h"

namespace kelmira::test {
namespace {

using Block = std::array<int16_t, 64>;

Block Full(Block b) {
  InverseDct::IdctFull(b.data());
  return b;
}

Block Single(Block b, int position) {
  InverseDct::IdctSingle(b.data(), position);
  return b;
}

Block With(std::initializer_list<std::pair<int, int16_t>> values) {
  Block b{};
  for (const auto& [position, value] : values) b[position] = value;
  return b;
}

std::array<int16_t, 8> Row(const Block& b, int row) {
  std::array<int16_t, 8> r;
  for (int i = 0; i < 8; ++i) r[i] = b[row * 8 + i];
  return r;
}

TEST(InverseDct, DcOnlyBlocksThroughBothEntryPoints) {
  // v / 8 rounded; a tie (v = 4 mod 8, which mismatch control keeps out of single-coefficient
  // blocks) goes away from zero. The design's old transform gave 0 for -4.
  const struct {
    int16_t dc;
    int16_t expected;
  } cases[] = {{100, 13},   {-8, -1},      {-4, -1},   {4, 1},      {0, 0},      {12, 2},
               {-12, -2},   {-20, -2},     {2047, 255}, {-2048, -256}, {32767, 255},
               {-32768, -256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dc);
    Block expected;
    expected.fill(c.expected);
    EXPECT_EQ(Full(With({{0, c.dc}})), expected);
    EXPECT_EQ(Single(With({{0, c.dc}}), 0), expected);
    EXPECT_EQ(InverseDct::DcOutput(c.dc), c.expected);
  }
  // The one value stands for the transform's 64 outputs at every DC value.
  for (int dc = -32768; dc <= 32767; dc += 1 + (dc > -3000 && dc < 3000 ? 0 : 13)) {
    const Block out = Full(With({{0, static_cast<int16_t>(dc)}}));
    ASSERT_EQ(std::count(out.begin(), out.end(), InverseDct::DcOutput(dc)), 64) << dc;
  }
}

TEST(InverseDct, WorkedBlocks) {
  // One coefficient of 100 at position 1: every row 17, 15, 10, 3, -3, -10, -15, -17, through
  // either entry point (the design's basis path gave 17, 14, 9, 3, -4, -10, -15, -18).
  const std::array<int16_t, 8> position_one = {17, 15, 10, 3, -3, -10, -15, -17};
  const Block full = Full(With({{1, 100}}));
  const Block single = Single(With({{1, 100}}), 1);
  for (int row = 0; row < 8; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Row(full, row), position_one);
    EXPECT_EQ(Row(single, row), position_one);
  }

  const Block mixed = Full(With({{0, 1016}, {1, -40}, {8, 24}}));
  EXPECT_EQ(Row(mixed, 0), (std::array<int16_t, 8>{124, 125, 127, 130, 133, 135, 137, 138}));
  EXPECT_EQ(Row(mixed, 7), (std::array<int16_t, 8>{116, 117, 119, 121, 124, 127, 129, 130}));

  // Even vertical frequencies only: every row is constant, 29, 19, 6, -4, -4, 6, 19, 29.
  const Block even = Full(With({{0, 100}, {16, 100}}));
  const int16_t column[8] = {29, 19, 6, -4, -4, 6, 19, 29};
  for (int row = 0; row < 8; ++row) {
    Block::value_type expected[8];
    std::fill(expected, expected + 8, column[row]);
    EXPECT_EQ(Row(even, row), std::to_array(expected)) << row;
  }
}

// The shortcuts (single coefficient, DC-only block, DC-only rows, column pass over the first
// rows only) against the plain transform: every position, a range of values.
TEST(InverseDct, ShortcutsGiveTheFullTransformExactly) {
  std::vector<int> values;
  for (int v = -2048; v <= 2047; v += 7) values.push_back(v);
  for (int v : {-32768, -32767, -16385, -4096, -2049, -2048, -1, 1, 2047, 2048, 4095, 16384, 32767}) {
    values.push_back(v);
  }
  for (int position = 0; position < 64; ++position) {
    for (int v : values) {
      const Block block = With({{position, static_cast<int16_t>(v)}});
      const Block plain = PlainIdct(block);
      ASSERT_EQ(Single(block, position), plain) << "position " << position << " value " << v;
      ASSERT_EQ(Full(block), plain) << "position " << position << " value " << v;
    }
  }
  // Blocks whose non-zero coefficients lie in the first n rows, some rows DC only or empty.
  std::mt19937 random(11);
  for (int n = 1; n <= 8; ++n) {
    for (int trial = 0; trial < 3000; ++trial) {
      Block block{};
      for (int row = 0; row < n; ++row) {
        const int kind = static_cast<int>(random() % 4);  // empty, DC only, sparse, full
        if (kind == 0 && row != n - 1) continue;
        const int columns = kind == 1 ? 1 : 8;
        for (int column = 0; column < columns; ++column) {
          if (kind == 2 && random() % 3 != 0) continue;
          const int range = trial % 2 == 0 ? 4096 : 512;
          block[row * 8 + column] = static_cast<int16_t>(static_cast<int>(random() % range) - range / 2);
        }
      }
      ASSERT_EQ(Full(block), PlainIdct(block)) << "rows " << n << " trial " << trial;
    }
  }
}

TEST(InverseDct, ExtremeInputsStayExact) {
  // Values at the ends of the i16 range, where the row results saturate: the 32-bit sums
  // must neither overflow nor differ from the plain 64-bit ones.
  std::mt19937 random(5);
  for (int n = 0; n < 4000; ++n) {
    Block b;
    for (int16_t& v : b) {
      const uint32_t r = random();
      v = r % 3 == 0 ? int16_t{-32768} : (r % 3 == 1 ? int16_t{32767} : static_cast<int16_t>(r >> 16));
    }
    ASSERT_EQ(Full(b), PlainIdct(b)) << n;
  }
}

// IEEE 1180-1990: random blocks, forward transformed in double precision, rounded and
// clipped to 12 bits, then inverse transformed by the transform under test and by a
// double-precision reference; both results rounded and clipped to -256..255.
class Ieee1180 {
 public:
  // Sums over the blocks, so that the figures compare exactly; the means and mean squares
  // are these divided by the number of blocks (per position) or 64 times that (overall).
  struct Figures {
    int peak_error = 0;
    int64_t worst_position_squares = 0;
    int64_t worst_position_errors = 0;  // of largest magnitude, with its sign
    int64_t total_squares = 0;
    int64_t total_errors = 0;
    bool operator==(const Figures&) const = default;
  };

  static Figures Run(int low, int high, int sign, int blocks = 10000) {
    Ieee1180 run;
    uint32_t seed = 1;
    int64_t error_sum[64] = {};
    int64_t square_sum[64] = {};
    Figures f;
    for (int n = 0; n < blocks; ++n) {
      double spatial[64];
      for (double& v : spatial) v = sign * Random(seed, low, high);
      double coefficients[64];
      run.Forward(spatial, coefficients);
      Block input;
      for (int i = 0; i < 64; ++i) {
        input[i] = static_cast<int16_t>(std::clamp(std::floor(coefficients[i] + 0.5), -2048.0, 2047.0));
      }
      double reference[64];
      run.Inverse(input, reference);
      const Block tested = Full(input);
      for (int i = 0; i < 64; ++i) {
        const int ref = static_cast<int>(std::clamp(std::floor(reference[i] + 0.5), -256.0, 255.0));
        const int got = std::clamp<int>(tested[i], -256, 255);
        const int e = got - ref;
        f.peak_error = std::max(f.peak_error, std::abs(e));
        error_sum[i] += e;
        square_sum[i] += e * e;
      }
    }
    for (int i = 0; i < 64; ++i) {
      f.worst_position_squares = std::max(f.worst_position_squares, square_sum[i]);
      if (std::abs(error_sum[i]) > std::abs(f.worst_position_errors)) {
        f.worst_position_errors = error_sum[i];
      }
      f.total_errors += error_sum[i];
      f.total_squares += square_sum[i];
    }
    return f;
  }

 private:
  Ieee1180() {
    for (int u = 0; u < 8; ++u) {
      const double c = u == 0 ? std::sqrt(0.125) : 0.5;
      for (int x = 0; x < 8; ++x) basis[u][x] = c * std::cos((2 * x + 1) * u * std::numbers::pi / 16);
    }
  }

  // The standard's generator: uniform integers in [-low, high].
  static int Random(uint32_t& seed, int low, int high) {
    seed = seed * 1103515245u + 12345u;
    const double x = static_cast<double>(seed & 0x7FFFFFFEu) / double(0x7FFFFFFF);
    return static_cast<int>(x * (low + high + 1)) - low;
  }

  void Forward(const double* in, double* out) const {
    double tmp[64];
    for (int y = 0; y < 8; ++y) {
      for (int u = 0; u < 8; ++u) {
        double s = 0;
        for (int x = 0; x < 8; ++x) s += basis[u][x] * in[y * 8 + x];
        tmp[y * 8 + u] = s;
      }
    }
    for (int u = 0; u < 8; ++u) {
      for (int v = 0; v < 8; ++v) {
        double s = 0;
        for (int y = 0; y < 8; ++y) s += basis[v][y] * tmp[y * 8 + u];
        out[v * 8 + u] = s;
      }
    }
  }

  void Inverse(const Block& in, double* out) const {
    double tmp[64];
    for (int v = 0; v < 8; ++v) {
      for (int x = 0; x < 8; ++x) {
        double s = 0;
        for (int u = 0; u < 8; ++u) s += basis[u][x] * in[v * 8 + u];
        tmp[v * 8 + x] = s;
      }
    }
    for (int x = 0; x < 8; ++x) {
      for (int y = 0; y < 8; ++y) {
        double s = 0;
        for (int v = 0; v < 8; ++v) s += basis[v][y] * tmp[v * 8 + x];
        out[y * 8 + x] = s;
      }
    }
  }

  double basis[8][8];
};

// The figures are asserted exactly, so any change to the transform shows here; each must
// also lie within IEEE 1180's limits: peak error 1, per-position mean square error 0.06 and
// mean error 0.015, overall mean square error 0.02 and mean error 0.0015.
TEST(InverseDct, Ieee1180Accuracy) {
  const struct {
    int low, high, sign;
    Ieee1180::Figures measured;
  } runs[] = {
      {256, 255, 1, {1, 129, -29, 6844, -58}},
      {256, 255, -1, {1, 136, 28, 6841, 53}},
      {5, 5, 1, {1, 113, -28, 5839, -35}},
      {5, 5, -1, {1, 110, 29, 5828, 72}},
      {300, 300, 1, {1, 119, -28, 6281, 49}},
      {300, 300, -1, {1, 117, -26, 6243, -19}},
  };
  constexpr double Blocks = 10000;
  for (const auto& r : runs) {
    const Ieee1180::Figures f = Ieee1180::Run(r.low, r.high, r.sign);
    std::printf("IEEE 1180 range -%d..%d sign %+d: peak %d, worst position mse %.4f, worst "
                "position mean %+.4f, overall mse %.6f, overall mean %+.6f (sums %d, %lld, %lld, "
                "%lld, %lld)\n",
                r.low, r.high, r.sign, f.peak_error, f.worst_position_squares / Blocks,
                f.worst_position_errors / Blocks, f.total_squares / (64 * Blocks),
                f.total_errors / (64 * Blocks), f.peak_error,
                static_cast<long long>(f.worst_position_squares),
                static_cast<long long>(f.worst_position_errors),
                static_cast<long long>(f.total_squares), static_cast<long long>(f.total_errors));
    SCOPED_TRACE(testing::Message() << "range -" << r.low << ".." << r.high << " sign " << r.sign);
    EXPECT_EQ(f, r.measured);
    EXPECT_LE(f.peak_error, 1);
    EXPECT_LE(f.worst_position_squares / Blocks, 0.06);
    EXPECT_LE(std::abs(f.worst_position_errors) / Blocks, 0.015);
    EXPECT_LE(f.total_squares / (64 * Blocks), 0.02);
    EXPECT_LE(std::abs(f.total_errors) / (64 * Blocks), 0.0015);
  }
}

TEST(InverseDct, AllZeroBlockStaysZero) {
  EXPECT_EQ(Full(Block{}), Block{});
}

}  // namespace
}  // namespace kelmira::test
