// A ByteStream over a file opened by path. A failed read is tried again a few times after a
// short pause (a disk's or a network share's passing fault); one that still fails ends the
// data there, and ReadFailed tells where and why.
#pragma once

#include <memory>
#include <string>

#include "input/byte_stream.h"
#include "platform/file.h"

namespace kelmira {

class FileByteStream final : public ByteStream {
 public:
  explicit FileByteStream(std::unique_ptr<File> file) : file(std::move(file)) {}

  uint32_t Read(void* buffer, uint32_t size) override;
  uint32_t Write(const void* buffer, uint32_t size) override;
  bool Seek(uint64_t offset, SeekOrigin origin) override;
  uint64_t Tell() override;
  uint64_t Size() override;
  bool ReadFailed(ReadFailure& failure) const override;

  // Attempts of one read before it fails for good, and the pause before each retry.
  static constexpr int ReadAttempts = 4;
  static constexpr uint32_t RetryPauseMs = 50;

 private:
  std::unique_ptr<File> file;
  bool failed = false;  // a read failed for good; every later read gives 0
  ReadFailure failure;
};

// Opens `path` (ForWriting opens for writing only; every other mode for reading). Returns
// null when the file is missing, is not a regular file (a directory, a pipe, a device), or
// cannot be opened, and then puts the reason in `why` when given (File::Open's words); a
// named pipe with no writer is refused at once, not waited for. Window thread; blocks on
// the file system only.
std::unique_ptr<ByteStream> OpenFileStream(const std::string& path, OpenMode mode,
                                           std::string* why = nullptr);

}  // namespace kelmira
