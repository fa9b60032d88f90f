/*
 * Serves reads from a window of `inner` that begins at data_start; Seek only moves position, and
 * the next Read finds out whether the window still covers it.
 */
#include "input/buffered_byte_stream.h"

#include <cstring>

namespace kelmira {

uint32_t BufferedByteStream::Refill() {
  // Emptied before the seek, so that a failure leaves no stale bytes for Read to take as data at
  // the new position.
  data_size = 0;
  data_start = position;
  if (!data) data = std::make_unique<uint8_t[]>(BufferBytes);
  if (!inner->Seek(position, SeekOrigin::Begin)) return 0;
  data_size = inner->Read(data.get(), BufferBytes);
  return data_size;
}

uint32_t BufferedByteStream::Read(void* buffer, uint32_t size) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t delivered = 0;
  while (delivered < size) {
    const uint32_t wanted = size - delivered;
    if (position >= data_start && position < data_start + data_size) {
      const uint32_t offset = static_cast<uint32_t>(position - data_start);
      const uint32_t n = wanted < data_size - offset ? wanted : data_size - offset;
      std::memcpy(out + delivered, data.get() + offset, n);
      delivered += n;
      position += n;
      continue;
    }
    if (wanted >= BufferBytes) {
      // Large enough to gain nothing from the copy through the buffer.
      if (!inner->Seek(position, SeekOrigin::Begin)) break;
      const uint32_t n = inner->Read(out + delivered, wanted);
      // A short count does not end the loop; it asks again from the new position until `inner`
      // gives 0.
      if (n == 0) break;
      delivered += n;
      position += n;
      continue;
    }
    if (Refill() == 0) break;
  }
  return delivered;
}

uint32_t BufferedByteStream::Write(const void*, uint32_t) { return 0; }

bool BufferedByteStream::Seek(uint64_t offset, SeekOrigin origin) {
  constexpr uint64_t Largest = INT64_MAX;
  const uint64_t base = origin == SeekOrigin::Current ? position
                        : origin == SeekOrigin::Begin ? 0
                                                      : inner->Size();
  // Compared by subtraction because the sum could wrap: from position 10, an offset of UINT64_MAX
  // would land at 9.
  if (offset > Largest - base) return false;
  position = base + offset;
  return true;
}

}  // namespace kelmira
