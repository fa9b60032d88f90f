// A ByteStream over a file opened by path.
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

 private:
  std::unique_ptr<File> file;
};

// Opens `path` (ForWriting opens for writing only; every other mode for reading). Returns
// null when the file is missing, is not a regular file (a directory, a pipe, a device), or
// cannot be opened; a named pipe with no writer is refused at once, not waited for. Window
// thread; blocks on the file system only.
std::unique_ptr<ByteStream> OpenFileStream(const std::string& path, OpenMode mode);

}  // namespace kelmira
