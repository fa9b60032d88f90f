// The timestamp of a Theora frame number, without 128-bit integers (32-bit Windows builds
// have none).
#pragma once

#include <cstdint>

namespace kelmira {

// frame × denominator × 10,000,000 / numerator ticks, truncated toward zero and held at the
// ends of the signed 64-bit range instead of overflowing (a damaged page can carry any
// granule position). `numerator` must not be 0. Any thread; pure.
int64_t FrameTime(int64_t frame, uint32_t numerator, uint32_t denominator);

}  // namespace kelmira
