// The inverse DCT as documented, written plainly for the tests: every product of the 8 × 8
// sums in 64-bit arithmetic, no shortcut, the decoder's rounding and saturation. The
// decoder's transform must equal it for every input; an overflow of its 32-bit sums would
// show as a difference (and to UBSan).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace kelmira::test {

// The transform of `in` (raster order); the result is raster order too.
inline std::array<int16_t, 64> PlainIdct(const std::array<int16_t, 64>& in) {
  static const int64_t m[8][8] = {
      {5793, 5793, 5793, 5793, 5793, 5793, 5793, 5793},
      {8035, 6811, 4551, 1598, -1598, -4551, -6811, -8035},
      {7568, 3135, -3135, -7568, -7568, -3135, 3135, 7568},
      {6811, -1598, -8035, -4551, 4551, 8035, 1598, -6811},
      {5793, -5793, -5793, 5793, 5793, -5793, -5793, 5793},
      {4551, -8035, 1598, 6811, -6811, -1598, 8035, -4551},
      {3135, -7568, 7568, -3135, -3135, 7568, -7568, 3135},
      {1598, -4551, 6811, -8035, 8035, -6811, 4551, -1598},
  };
  int64_t t[64];
  for (int v = 0; v < 8; ++v) {
    for (int x = 0; x < 8; ++x) {
      int64_t sum = 0;
      for (int u = 0; u < 8; ++u) sum += m[u][x] * in[v * 8 + u];
      t[v * 8 + x] = std::clamp<int64_t>((sum + 512) >> 10, -32768, 32767);
    }
  }
  std::array<int16_t, 64> out;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      int64_t sum = 0;
      for (int v = 0; v < 8; ++v) sum += m[v][y] * t[v * 8 + x];
      out[y * 8 + x] = static_cast<int16_t>(std::clamp<int64_t>((sum + 131072) >> 18, -256, 255));
    }
  }
  return out;
}

}  // namespace kelmira::test
