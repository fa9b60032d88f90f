// The byte source every media source reads from. Counts of a single transfer are unsigned
// 32-bit; positions, seek offsets and sizes are unsigned 64-bit, so a file of any size is
// addressed to its end. Failures give 0 or false, never an exception.
#pragma once

#include <cstdint>
#include <string>

namespace kelmira {

// Origin of a seek in the system's own numbering; any value other than 0 and 1 means End.
enum class SeekOrigin : uint32_t { Current = 0, Begin = 1, End = 2 };

// How OpenFileStream opens a file; any value other than ForWriting opens for reading.
enum class OpenMode : int32_t { ForReading = 1, ForWriting = 2 };

// A read that failed for good: where it was to begin, and the system's reason.
struct ReadFailure {
  uint64_t offset = 0;
  std::string reason;
};

// Used by one thread at a time (the window thread while a source is prepared, then the
// decode thread); no operation locks. Every operation may block on the file system.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Copies up to `size` bytes into `buffer`; returns the count, short at the end, 0 once
  // nothing is left or on an error. After a read error the data ends there for every
  // reader, and ReadFailed tells why.
  virtual uint32_t Read(void* buffer, uint32_t size) = 0;
  // Returns the bytes written, 0 on an error.
  virtual uint32_t Write(const void* buffer, uint32_t size) = 0;
  // The offset is unsigned: from Current it only moves forward, from End it lands at or
  // beyond the end. A 32-bit offset passed in is zero-extended, never sign-extended.
  // Returns true on success; false when the position would not be representable.
  virtual bool Seek(uint64_t offset, SeekOrigin origin) = 0;
  // The position, 0 on an error.
  virtual uint64_t Tell() = 0;
  // The size, 0 on an error.
  virtual uint64_t Size() = 0;
  // True once a read has failed for good, which is then told in `failure`, so that a
  // reader can tell the end of the data from a fault of the machine. A stream without
  // errors (memory) never fails.
  virtual bool ReadFailed(ReadFailure& failure) const {
    (void)failure;
    return false;
  }
};

}  // namespace kelmira
