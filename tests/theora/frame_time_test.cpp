// Frame timestamps: exact truncation toward zero, and the ends of the tick range held
// rather than wrapped, on 32-bit builds too.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "theora/frame_time.h"

namespace kelmira {
namespace {

constexpr int64_t Max = std::numeric_limits<int64_t>::max();
constexpr int64_t Min = std::numeric_limits<int64_t>::min();

struct Case {
  int64_t frame;
  uint32_t numerator;
  uint32_t denominator;
  int64_t ticks;
};

TEST(FrameTime, TruncatesTowardZeroAndHoldsTheRangeEnds) {
  const Case cases[] = {
      {0, 25, 1, 0},
      {1, 25, 1, 400000},
      {1, 30000, 1001, 333666},
      {-1, 30000, 1001, -333666},
      {90001, 30000, 1001, 30030333666},
      {-90001, 30000, 1001, -30030333666},
      // The remainder times the denominator only just fits 64 bits.
      {4294967294, 4294967295u, 4294967295u, 42949672940000000},
      // Exactly representable at both ends, so not clamped.
      {Max, 10000000, 1, Max},
      {Min, 10000000, 1, Min},
      {922337203685, 1, 1, 9223372036850000000},
      // One frame more overflows.
      {922337203686, 1, 1, Max},
      {-922337203686, 1, 1, Min},
      {Max, 25, 1, Max},
      {Min, 25, 1, Min},
      {5, 1, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameTime(c.frame, c.numerator, c.denominator), c.ticks)
        << c.frame << " x " << c.denominator << " / " << c.numerator;
  }
}

}  // namespace
}  // namespace kelmira
