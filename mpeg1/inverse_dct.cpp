#include "mpeg1/inverse_dct.h"

#include <cstring>

#include "mpeg1/inverse_dct_constants.h"

namespace kelmira {

namespace {

// M[k][x], the contribution of frequency k to position x: 16-bit values whose products are
// widened to 32 bits, the form a compiler turns into vector code.
constexpr auto& M = idct_matrix;
constexpr int RowShift = IdctRowShift;
constexpr int32_t RowRound = 1 << (RowShift - 1);
constexpr int ColumnShift = IdctColumnShift;
constexpr int32_t ColumnRound = 1 << (ColumnShift - 1);

inline int16_t Saturate16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

inline int16_t SaturateSample(int32_t v) {
  return static_cast<int16_t>(v < IdctOutputMin ? IdctOutputMin
                                                 : (v > IdctOutputMax ? IdctOutputMax : v));
}

// One row of the first pass over its inputs 0..Cols-1 (the others are zero): t[x] for
// x = 0..7, each input's products with its row of M added across all 8 outputs at once.
template <int Cols>
inline void TransformRow(const int16_t* d, int16_t* t) {
  int32_t sum[8] = {};
  for (int u = 0; u < Cols; ++u) {
    const int16_t c = d[u];
    for (int x = 0; x < 8; ++x) sum[x] += int32_t{c} * M[u][x];
  }
  for (int x = 0; x < 8; ++x) t[x] = Saturate16((sum[x] + RowRound) >> RowShift);
}

// The second pass over rows 0..Rows-1 of t (the others are zero), all 8 columns at once.
template <int Rows>
void TransformColumns(const int16_t* t, int16_t* block) {
  int16_t out[64];
  for (int y = 0; y < 4; ++y) {
    int32_t even[8] = {};
    int32_t odd[8] = {};
    for (int v = 0; v < Rows; v += 2) {
      const int16_t m = M[v][y];
      for (int x = 0; x < 8; ++x) even[x] += int32_t{m} * t[v * 8 + x];
    }
    for (int v = 1; v < Rows; v += 2) {
      const int16_t m = M[v][y];
      for (int x = 0; x < 8; ++x) odd[x] += int32_t{m} * t[v * 8 + x];
    }
    for (int x = 0; x < 8; ++x) {
      out[y * 8 + x] = SaturateSample((even[x] + odd[x] + ColumnRound) >> ColumnShift);
      out[(7 - y) * 8 + x] = SaturateSample((even[x] - odd[x] + ColumnRound) >> ColumnShift);
    }
  }
  std::memcpy(block, out, sizeof out);
}

}  // namespace

void InverseDct::IdctFull(int16_t* block) {
  int16_t t[64];
  int rows = 0;  // rows of t up to the last non-zero one
  for (int v = 0; v < 8; ++v) {
    const int16_t* r = block + v * 8;
    int16_t* out = t + v * 8;
    if ((r[4] | r[5] | r[6] | r[7]) != 0) {
      TransformRow<8>(r, out);
    } else if ((r[2] | r[3]) != 0) {
      TransformRow<4>(r, out);
    } else if (r[1] != 0) {
      TransformRow<2>(r, out);
    } else {
      // Only the DC term: every output of the row is the same single product.
      const int16_t value = Saturate16((int32_t{M[0][0]} * r[0] + RowRound) >> RowShift);
      for (int x = 0; x < 8; ++x) out[x] = value;
      if (value == 0) continue;
    }
    rows = v + 1;
  }
  switch (rows) {
    case 0:
      std::memset(block, 0, 64 * sizeof *block);
      break;
    case 1:
      TransformColumns<1>(t, block);
      break;
    case 2:
      TransformColumns<2>(t, block);
      break;
    case 3:
    case 4:
      TransformColumns<4>(t, block);
      break;
    default:
      TransformColumns<8>(t, block);
      break;
  }
}

void InverseDct::IdctSingle(int16_t* block, int position) {
  const int32_t value = block[position];
  if (position == 0) {
    const auto fill = static_cast<int16_t>(DcOutput(value));
    for (int i = 0; i < 64; ++i) block[i] = fill;
    return;
  }
  const int u = position & 7;
  const int v = position >> 3;
  // Row v of the first pass holds the only non-zero values; the other rows stay zero.
  int16_t t[8];
  for (int x = 0; x < 8; ++x) t[x] = Saturate16((M[u][x] * value + RowRound) >> RowShift);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      block[y * 8 + x] = SaturateSample((M[v][y] * t[x] + ColumnRound) >> ColumnShift);
    }
  }
}

}  // namespace kelmira
