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
  return n;
}

uint32_t MemoryByteStream::Write(const void*, uint32_t) { return 0; }

bool MemoryByteStream::Seek(uint32_t offset, SeekOrigin origin) {
  switch (origin) {
    case SeekOrigin::Current:
      position += offset;
      break;
    case SeekOrigin::Begin:
      position = offset;
      break;
    default:
      position = bytes.size() + static_cast<uint64_t>(offset);
      break;
  }
  return true;
}

}  // namespace kelmira
