// A read-only ByteStream over bytes held in memory, with the file stream's results: used by
// tests and fuzz harnesses to feed exact byte sequences to the sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/byte_stream.h"

namespace kelmira {

class MemoryByteStream final : public ByteStream {
 public:
  explicit MemoryByteStream(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
  MemoryByteStream(const uint8_t* data, size_t size) : bytes(data, data + size) {}

  uint32_t Read(void* buffer, uint32_t size) override;
  uint32_t Write(const void* buffer, uint32_t size) override;  // always 0
  bool Seek(uint64_t offset, SeekOrigin origin) override;
  uint64_t Tell() override { return position; }
  uint64_t Size() override { return bytes.size(); }

  // Number of Read calls and bytes delivered so far, for tests that check how a source reads.
  uint32_t ReadCalls() const { return read_calls; }
  uint64_t BytesRead() const { return bytes_read; }

 private:
  std::vector<uint8_t> bytes;
  uint64_t position = 0;  // may lie past the end, as a file's may
  uint32_t read_calls = 0;
  uint64_t bytes_read = 0;
};

}  // namespace kelmira
