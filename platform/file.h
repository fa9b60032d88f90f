// A file opened by path, read, written and positioned with 64-bit offsets. Paths are UTF-8
// (on Windows they are opened through the wide-character interfaces, so none is narrowed).
// One source per platform: file_posix.cpp, file_win32.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kelmira {

class File {
 public:
  enum class Origin { Start, Current, End };

  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing regular file for reading, or for writing (then it cannot be read).
  // Returns null when the path does not exist, is not a regular file (a directory, a named
  // pipe, a device) or cannot be opened; then `why` (when given) says which, in a few
  // words: "no such file", "a directory", "not a regular file", or the system's reason.
  // Never waits for a pipe's other end; blocks on the file system only.
  static std::unique_ptr<File> Open(const std::string& path, bool for_writing,
                                    std::string* why = nullptr);
  // Creates the file for writing, or empties it when it exists. Any file that can be written
  // is taken (a pipe or a device as well, for output that another program reads). Returns
  // null when it cannot be opened. May block, on the file system or on a pipe's reader.
  static std::unique_ptr<File> Create(const std::string& path);

  // Each returns the bytes moved, or -1 on error; 0 at the end of the file. May block.
  int64_t Read(void* buffer, uint32_t size);
  int64_t Write(const void* buffer, uint32_t size);
  // Moves the position; returns the new position or -1 on error. Positions past the end
  // are allowed.
  int64_t Seek(int64_t offset, Origin origin);
  // Returns the file's size in bytes, or -1 on error.
  int64_t Size() const;
  // The system's reason for the last operation that gave -1, as a sentence fragment
  // ("Input/output error"); empty while none failed.
  std::string LastError() const;

 private:
  // The platform's file descriptor or handle.
  explicit File(intptr_t native) : native_(native) {}
  intptr_t native_;
  int last_error_ = 0;  // errno, or the Windows error code, of the last failure
};

}  // namespace kelmira
