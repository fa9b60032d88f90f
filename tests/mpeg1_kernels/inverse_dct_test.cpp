// The decoder's inverse DCT: worked values through both entry points, extreme inputs, the
// shared basis under concurrent use, and its accuracy by the IEEE 1180-1990 procedure.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>

#include "mpeg1/inverse_dct.h"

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
  const struct {
    int16_t dc;
    int16_t expected;
  } cases[] = {{100, 13}, {-8, -1}, {-4, 0}, {4, 1}, {0, 0}, {2047, 256}, {-2048, -256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dc);
    Block expected;
    expected.fill(c.expected);
    EXPECT_EQ(Full(With({{0, c.dc}})), expected);
    EXPECT_EQ(Single(With({{0, c.dc}}), 0), expected);
  }
}

// For a DC-only block the single-coefficient fill (v + 4) >> 3 is what the full transform
// gives, wherever the row shortcut's doubling stays within 16 bits.
TEST(InverseDct, SingleDcFillMatchesTheFullTransform) {
  for (int v = -16384; v < 16384; ++v) {
    const Block block = With({{0, static_cast<int16_t>(v)}});
    ASSERT_EQ(Single(block, 0), Full(block)) << v;
  }
}

TEST(InverseDct, PositionOneFullAndSingleDiffer) {
  const Block block = With({{1, 100}});
  const std::array<int16_t, 8> full_row = {17, 15, 10, 3, -3, -10, -15, -17};
  const std::array<int16_t, 8> single_row = {17, 14, 9, 3, -4, -10, -15, -18};
  const std::array<int16_t, 8> basis_row = {355, 301, 201, 71, -71, -201, -301, -355};
  const Block full = Full(block);
  const Block single = Single(block, 1);
  for (int row = 0; row < 8; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Row(full, row), full_row);
    EXPECT_EQ(Row(single, row), single_row);
    std::array<int16_t, 8> basis;
    for (int i = 0; i < 8; ++i) basis[i] = InverseDct::basis[1][row * 8 + i];
    EXPECT_EQ(basis, basis_row);
  }
}

TEST(InverseDct, WorkedBlocks) {
  const Block mixed = Full(With({{0, 1016}, {1, -40}, {8, 24}}));
  EXPECT_EQ(Row(mixed, 0), (std::array<int16_t, 8>{124, 125, 127, 130, 133, 135, 137, 138}));
  EXPECT_EQ(Row(mixed, 7), (std::array<int16_t, 8>{116, 117, 119, 121, 124, 127, 129, 130}));

  // Even part only, c6 not involved: every row is constant.
  const Block even = Full(With({{0, 100}, {16, 100}}));
  for (int row = 0; row < 8; ++row) {
    for (int i = 1; i < 8; ++i) EXPECT_EQ(even[row * 8 + i], even[row * 8]) << row;
  }
  EXPECT_NE(even[0], even[8 * 3]);
}

// The decoder's transform written out once more in 64-bit arithmetic, so that any 32-bit
// overflow in the library would show as a difference (and to UBSan as an error).
void Transform64(int16_t* d, int stride, int shift) {
  static const int64_t full[4][4] = {{11363, 9633, 6437, 2260},
                                     {9633, -2259, -11362, -6436},
                                     {6437, -11362, 2261, 9633},
                                     {2260, -6436, 9633, -11363}};
  int64_t v[8];
  for (int i = 0; i < 8; ++i) v[i] = d[i * stride];
  const int64_t t0 = (v[0] + v[4]) * 8192, t1 = (v[0] - v[4]) * 8192;
  const int64_t e3 = v[2] * 10703 + v[6] * 4433;
  const int64_t e2 = v[2] * 4433 + v[6] * (v[2] != 0 ? -10704 : -10703);
  const int64_t even[4] = {t0 + e3, t1 + e2, t1 - e2, t0 - e3};
  int64_t odd[4];
  for (int x = 0; x < 4; ++x) {
    odd[x] = full[0][x] * v[1] + full[1][x] * v[3] + full[2][x] * v[5] + full[3][x] * v[7];
  }
  for (int x = 0; x < 4; ++x) {
    d[x * stride] = static_cast<int16_t>((even[x] + odd[x] + (int64_t{1} << (shift - 1))) >> shift);
    d[(7 - x) * stride] =
        static_cast<int16_t>((even[x] - odd[x] + (int64_t{1} << (shift - 1))) >> shift);
  }
}

TEST(InverseDct, ExtremeInputsDoNotOverflow) {
  // All four odd inputs non-zero, so the reference's full-form constants apply in both
  // passes; every value is an extreme of the i16 range.
  std::mt19937 random(5);
  for (int n = 0; n < 2000; ++n) {
    Block b;
    for (int16_t& v : b) v = (random() & 1) != 0 ? int16_t{-32768} : int16_t{32767};
    Block reference = b;
    for (int row = 0; row < 8; ++row) Transform64(reference.data() + row * 8, 1, 12);
    bool odd_complete = true;
    for (int column = 0; column < 8; ++column) {
      for (int k : {1, 3, 5, 7}) odd_complete &= reference[k * 8 + column] != 0;
    }
    if (!odd_complete) continue;
    for (int column = 0; column < 8; ++column) Transform64(reference.data() + column, 8, 17);
    ASSERT_EQ(Full(b), reference);
  }
  Block single = With({{9, -32768}});
  Block expected;
  for (int i = 0; i < 64; ++i) expected[i] = static_cast<int16_t>((InverseDct::basis[9][i] * -32768) >> 11);
  EXPECT_EQ(Single(single, 9), expected);
}

// The basis is made before main and only read afterwards: decoders on several threads may
// use the single-coefficient transform at once.
TEST(InverseDctThreads, SharedBasisIsReadSafelyFromManyThreads) {
  std::array<Block, 64> expected;
  for (int k = 0; k < 64; ++k) expected[k] = Single(With({{k, 77}}), k);
  std::vector<std::thread> threads;
  std::array<bool, 4> same{};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      bool ok = true;
      for (int n = 0; n < 200; ++n) {
        for (int k = 0; k < 64; ++k) ok &= Single(With({{k, 77}}), k) == expected[k];
      }
      same[t] = ok;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (bool ok : same) EXPECT_TRUE(ok);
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
      for (int x = 0; x < 8; ++x) basis[u][x] = c * std::cos((2 * x + 1) * u * M_PI / 16);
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

// The figures are measured, not limits: a change to the transform shows here. (This
// transform keeps the peak error at 1 but its overall mean square error of about 0.026 is
// above the 0.02 that IEEE 1180 allows.)
TEST(InverseDct, Ieee1180Accuracy) {
  const struct {
    int low, high, sign;
    Ieee1180::Figures measured;
  } runs[] = {
      {256, 255, 1, {1, 298, 41, 16801, 101}},
      {256, 255, -1, {1, 305, -40, 16764, -18}},
      {5, 5, 1, {1, 315, 50, 16796, 186}},
      {5, 5, -1, {1, 313, -45, 16783, -119}},
      {300, 300, 1, {1, 274, 41, 14754, 150}},
      {300, 300, -1, {1, 263, 42, 14708, -122}},
  };
  constexpr double Blocks = 10000;
  for (const auto& r : runs) {
    const Ieee1180::Figures f = Ieee1180::Run(r.low, r.high, r.sign);
    std::printf("IEEE 1180 range -%d..%d sign %+d: peak %d, worst position mse %.4f, worst "
                "position mean %+.4f, overall mse %.6f, overall mean %+.6f\n",
                r.low, r.high, r.sign, f.peak_error, f.worst_position_squares / Blocks,
                f.worst_position_errors / Blocks, f.total_squares / (64 * Blocks),
                f.total_errors / (64 * Blocks));
    EXPECT_EQ(f, r.measured) << "range -" << r.low << ".." << r.high << " sign " << r.sign;
  }
}

TEST(InverseDct, AllZeroBlockStaysZero) {
  EXPECT_EQ(Full(Block{}), Block{});
}

}  // namespace
}  // namespace kelmira::test
