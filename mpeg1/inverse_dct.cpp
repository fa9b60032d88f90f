#include "mpeg1/inverse_dct.h"

#include <cstring>

namespace kelmira {

int16_t InverseDct::basis[64][64];

namespace {

// Odd-part coefficients by which of d1, d3, d5, d7 are non-zero (bit 0 = d1 ... bit 3 = d7):
// odd_coefficients[mask][k][x] multiplies d(2k+1) into output pair x (x, 7 - x). Only the
// products of non-zero inputs are ever formed, so the reduced forms for one or two inputs
// carry their own merged constants; entries of zero inputs are never used and stay 0.
struct OddTable {
  int32_t c[16][4][4];
};

constexpr int32_t FullForm[4][4] = {
    {11363, 9633, 6437, 2260},
    {9633, -2259, -11362, -6436},
    {6437, -11362, 2261, 9633},
    {2260, -6436, 9633, -11363},
};
constexpr int32_t OneInputForm[4][4] = {
    {11363, 9633, 6436, 2260},
    {9633, -2260, -11363, -6436},
    {6436, -11363, 2260, 9633},
    {2260, -6436, 9633, -11363},
};

struct PairForm {
  int first;
  int second;  // indices k of the two non-zero odd inputs
  int32_t a[4];
  int32_t b[4];
};
constexpr PairForm PairForms[6] = {
    {0, 1, {11363, 9633, 6436, 2261}, {9633, -2260, -11363, -6436}},
    {0, 2, {11362, 9633, 6436, 2260}, {6436, -11362, 2260, 9633}},
    {0, 3, {11362, 9633, 6437, 2260}, {2260, -6436, 9633, -11363}},
    {1, 2, {9633, -2261, -11363, -6436}, {6437, -11363, 2260, 9633}},
    {1, 3, {9633, -2260, -11362, -6436}, {2260, -6436, 9633, -11362}},
    {2, 3, {6437, -11362, 2261, 9633}, {2260, -6436, 9633, -11362}},
};

constexpr OddTable MakeOddTable() {
  OddTable t{};
  for (int mask = 1; mask < 16; ++mask) {
    const int inputs = (mask & 1) + (mask >> 1 & 1) + (mask >> 2 & 1) + (mask >> 3 & 1);
    for (int k = 0; k < 4; ++k) {
      if (!(mask >> k & 1)) continue;
      for (int x = 0; x < 4; ++x) {
        t.c[mask][k][x] = inputs == 1 ? OneInputForm[k][x] : FullForm[k][x];
      }
    }
    if (inputs != 2) continue;
    for (const PairForm& pair : PairForms) {
      if (mask != (1 << pair.first | 1 << pair.second)) continue;
      for (int x = 0; x < 4; ++x) {
        t.c[mask][pair.first][x] = pair.a[x];
        t.c[mask][pair.second][x] = pair.b[x];
      }
    }
  }
  return t;
}

constexpr OddTable Odd = MakeOddTable();

// One row or column, `stride` apart, replaced by T(d0..d7, shift). Every sum stays within
// 32 bits for any i16 inputs (at most about 2.0e9), so nothing here can overflow.
template <int Shift>
inline void Transform1d(int16_t* d, int stride) {
  const int32_t d0 = d[0], d1 = d[stride], d2 = d[2 * stride], d3 = d[3 * stride];
  const int32_t d4 = d[4 * stride], d5 = d[5 * stride], d6 = d[6 * stride],
                d7 = d[7 * stride];

  const int32_t t0 = (d0 + d4) * 8192;
  const int32_t t1 = (d0 - d4) * 8192;
  const int32_t e3 = d2 * 10703 + d6 * 4433;
  const int32_t e2 = d2 * 4433 + d6 * (d2 != 0 ? -10704 : -10703);
  const int32_t even[4] = {t0 + e3, t1 + e2, t1 - e2, t0 - e3};

  const int mask = (d1 != 0) | (d3 != 0) << 1 | (d5 != 0) << 2 | (d7 != 0) << 3;
  int32_t odd[4] = {0, 0, 0, 0};
  if (mask != 0) {
    const int32_t(&c)[4][4] = Odd.c[mask];
    for (int x = 0; x < 4; ++x) {
      odd[x] = c[0][x] * d1 + c[1][x] * d3 + c[2][x] * d5 + c[3][x] * d7;
    }
  }

  constexpr int32_t Round = 1 << (Shift - 1);
  for (int x = 0; x < 4; ++x) {
    d[x * stride] = static_cast<int16_t>((even[x] + odd[x] + Round) >> Shift);
    d[(7 - x) * stride] = static_cast<int16_t>((even[x] - odd[x] + Round) >> Shift);
  }
}

// The basis exists before main, so no thread ever sees it half-built.
[[maybe_unused]] const bool basis_built = (InverseDct::BuildBasis(), true);

}  // namespace

void InverseDct::IdctFull(int16_t* block) {
  for (int row = 0; row < 64; row += 8) {
    int16_t* r = block + row;
    if ((r[1] | r[2] | r[3] | r[4] | r[5] | r[6] | r[7]) == 0) {
      // A row without AC terms: T(row, 12) reduces to twice its DC value.
      const int16_t value = static_cast<int16_t>(r[0] * 2);
      for (int i = 0; i < 8; ++i) r[i] = value;
      continue;
    }
    Transform1d<12>(r, 1);
  }
  for (int column = 0; column < 8; ++column) Transform1d<17>(block + column, 8);
}

void InverseDct::IdctSingle(int16_t* block, int position) {
  const int32_t v = block[position];
  if (position == 0) {
    const int16_t value = static_cast<int16_t>((v + 4) >> 3);
    for (int i = 0; i < 64; ++i) block[i] = value;
    return;
  }
  // Computed apart from `block`, which the compiler could not otherwise tell from the basis.
  const int16_t* b = basis[position];
  int16_t result[64];
  for (int i = 0; i < 64; ++i) result[i] = static_cast<int16_t>((b[i] * v) >> 11);
  std::memcpy(block, result, sizeof result);
}

void InverseDct::BuildBasis() {
  for (int k = 0; k < 64; ++k) {
    int16_t block[64] = {};
    block[k] = 2048;
    IdctFull(block);
    std::memcpy(basis[k], block, sizeof block);
  }
}

}  // namespace kelmira
