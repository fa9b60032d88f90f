// A ByteStream over memory that records the size of every Read it is asked for.
#pragma once

#include <cstdint>
#include <vector>

#include "input/memory_byte_stream.h"

namespace kelmira::test {

class RecordingStream final : public ByteStream {
 public:
  explicit RecordingStream(std::vector<uint8_t> bytes) : inner(std::move(bytes)) {}

  uint32_t Read(void* buffer, uint32_t size) override {
    reads.push_back(size);
    return inner.Read(buffer, size);
  }
  uint32_t Write(const void* buffer, uint32_t size) override { return inner.Write(buffer, size); }
  bool Seek(uint64_t offset, SeekOrigin origin) override { return inner.Seek(offset, origin); }
  uint64_t Tell() override { return inner.Tell(); }
  uint64_t Size() override { return inner.Size(); }

  std::vector<uint32_t> reads;

 private:
  MemoryByteStream inner;
};

}  // namespace kelmira::test
