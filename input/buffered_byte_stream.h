// A reading layer over another ByteStream: reads arrive from a buffer of its own that is
// refilled BufferBytes at a time, and seeks only move a position, so a reader that takes a
// few bytes, skips a few and reads a packet (the system-stream probe, the Ogg source) costs
// one read of the file per buffer instead of several calls per packet.
#pragma once

#include <cstdint>
#include <memory>

#include "input/byte_stream.h"

namespace kelmira {

class BufferedByteStream final : public ByteStream {
 public:
  static constexpr uint32_t BufferBytes = 64 * 1024;

  // `inner` is borrowed and outlives this stream. Nothing is read or allocated until the
  // first Read. Every refill seeks `inner` to the position wanted, so another reader may
  // move `inner` in between without harm.
  explicit BufferedByteStream(ByteStream* inner) : inner(inner) {}

  // Copies up to `size` bytes from the position on: from the buffer, refilling it as it
  // runs out; a request of a whole buffer or more beyond what is buffered goes straight to
  // `inner`. Returns the count, short at the end of the data or when `inner` fails (0 when
  // nothing is left). Blocks on `inner`'s reads.
  uint32_t Read(void* buffer, uint32_t size) override;
  // A reading layer: always 0.
  uint32_t Write(const void* buffer, uint32_t size) override;
  // Moves the position with the file's rules (forward from Current; End adds to `inner`'s
  // size); only End asks `inner` anything. False when the position would pass INT64_MAX,
  // leaving the position as it was.
  bool Seek(uint64_t offset, SeekOrigin origin) override;
  uint64_t Tell() override { return position; }
  uint64_t Size() override { return inner->Size(); }

 private:
  // Fills the buffer from `position` on. Returns the bytes now buffered there, 0 at the
  // end or on a failure of `inner`.
  uint32_t Refill();

  ByteStream* const inner;
  std::unique_ptr<uint8_t[]> data;  // BufferBytes, made at the first refill
  uint64_t data_start = 0;           // file position of data[0]
  uint32_t data_size = 0;            // valid bytes in data
  uint64_t position = 0;             // may lie past the end, as a file's may
};

}  // namespace kelmira
