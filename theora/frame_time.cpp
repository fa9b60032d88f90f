#include "theora/frame_time.h"

#include <limits>

#include "engine/clock.h"

namespace kelmira {

int64_t FrameTime(int64_t frame, uint32_t numerator, uint32_t denominator) {
  // Worked on the magnitude in unsigned 64-bit pieces, each of which fits: with
  // |frame| = whole × numerator + rest, the time is whole × per_frame + the rest's share.
  const bool negative = frame < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(frame) : static_cast<uint64_t>(frame);
  const uint64_t ticks = static_cast<uint64_t>(TicksPerSecond);
  const uint64_t per_frame = uint64_t{denominator} * ticks;  // below 2^56
  if (per_frame == 0) return 0;
  const uint64_t whole = magnitude / numerator;
  const uint64_t rest_scaled = (magnitude % numerator) * denominator;  // below 2^64
  const uint64_t part = rest_scaled / numerator * ticks + rest_scaled % numerator * ticks / numerator;
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (part > limit || whole > (limit - part) / per_frame) {
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  const uint64_t time = whole * per_frame + part;
  return negative ? static_cast<int64_t>(0 - time) : static_cast<int64_t>(time);
}

}  // namespace kelmira
