#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmira {

File::~File() { close(static_cast<int>(native_)); }

std::unique_ptr<File> File::Open(const std::string& path, bool for_writing) {
  // Opened without blocking, so that a named pipe with no writer (or a device) is refused
  // at once rather than waited for; a regular file then reads in blocking mode again.
  const int descriptor =
      open(path.c_str(), (for_writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) return nullptr;
  struct stat info {};
  const int flags = fcntl(descriptor, F_GETFL);
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(descriptor);
    return nullptr;
  }
  return std::unique_ptr<File>(new File(descriptor));
}

std::unique_ptr<File> File::Create(const std::string& path) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor < 0) return nullptr;
  return std::unique_ptr<File>(new File(descriptor));
}

int64_t File::Read(void* buffer, uint32_t size) {
  auto* bytes = static_cast<char*>(buffer);
  uint32_t done = 0;
  // A short read from the kernel is not the end of the file; only 0 is.
  while (done < size) {
    const ssize_t n = read(static_cast<int>(native_), bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

int64_t File::Write(const void* buffer, uint32_t size) {
  auto* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    const ssize_t n = write(static_cast<int>(native_), bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

int64_t File::Seek(int64_t offset, Origin origin) {
  const int whence = origin == Origin::Start ? SEEK_SET : origin == Origin::Current ? SEEK_CUR : SEEK_END;
  const off_t position = lseek(static_cast<int>(native_), static_cast<off_t>(offset), whence);
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

int64_t File::Size() const {
  struct stat info {};
  if (fstat(static_cast<int>(native_), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

}  // namespace kelmira
