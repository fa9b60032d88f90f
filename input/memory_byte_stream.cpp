/*
 * Serves reads from a byte vector at a single position, which Read advances and Seek may put past
 * the end, where Read gives 0 until a seek back.
 */
#include "input/memory_byte_stream.h"

#include <cstring>

namespace kelmira {

uint32_t MemoryByteStream::Read(void* buffer, uint32_t size) {
  ++read_calls;
  if (position >= bytes.size()) return 0;
  const uint64_t left = bytes.size() - position;
  const uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
  std::memcpy(buffer, bytes.data() + position, n);
  position += n;
  bytes_read += n;
  return n;
}

uint32_t MemoryByteStream::Write(const void*, uint32_t) { return 0; }

bool MemoryByteStream::Seek(uint64_t offset, SeekOrigin origin) {
  // Positions stay within the signed 64-bit range a file's do.
  constexpr uint64_t Largest = INT64_MAX;
  const uint64_t base = origin == SeekOrigin::Current ? position
                        : origin == SeekOrigin::Begin ? 0
                                                      : bytes.size();
  // Subtracting from the limit keeps the check itself from overflowing: from position INT64_MAX -
  // 1 an offset of 2 is refused, and the position stays put.
  if (offset > Largest - base) return false;
  position = base + offset;
  return true;
}

}  // namespace kelmira
