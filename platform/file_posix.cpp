#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmira {

File::~File() { close(static_cast<int>(native_)); }

namespace {

std::unique_ptr<File> Refuse(std::string* why, const char* reason) {
  if (why) *why = reason;
  return nullptr;
}

}  // namespace

std::unique_ptr<File> File::Open(const std::string& path, bool for_writing, std::string* why) {
  if (path.empty()) return Refuse(why, "no such file");
  // Opened without blocking, so that a named pipe with no writer (or a device) is refused
  // at once rather than waited for; a regular file then reads in blocking mode again.
  const int descriptor =
      open(path.c_str(), (for_writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) {
    const int error = errno;
    if (error == ENOENT) return Refuse(why, "no such file");
    if (error == EISDIR) return Refuse(why, "a directory");
    // A pipe without a reader refuses to open for writing.
    if (error == ENXIO) return Refuse(why, "not a regular file");
    return Refuse(why, std::strerror(error));
  }
  struct stat info {};
  if (fstat(descriptor, &info) != 0) {
    const int error = errno;
    close(descriptor);
    return Refuse(why, std::strerror(error));
  }
  if (!S_ISREG(info.st_mode)) {
    close(descriptor);
    return Refuse(why, S_ISDIR(info.st_mode) ? "a directory" : "not a regular file");
  }
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(descriptor);
    return Refuse(why, std::strerror(error));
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
    if (n < 0) {
      if (done > 0) return done;  // the error comes again on the next read
      last_error_ = errno;
      return -1;
    }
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
    if (n <= 0) {
      if (done > 0) return done;
      last_error_ = n < 0 ? errno : EIO;
      return -1;
    }
    done += static_cast<uint32_t>(n);
  }
  return done;
}

int64_t File::Seek(int64_t offset, Origin origin) {
  const int whence = origin == Origin::Start ? SEEK_SET : origin == Origin::Current ? SEEK_CUR : SEEK_END;
  const off_t position = lseek(static_cast<int>(native_), static_cast<off_t>(offset), whence);
  if (position < 0) {
    last_error_ = errno;
    return -1;
  }
  return static_cast<int64_t>(position);
}

int64_t File::Size() const {
  struct stat info {};
  if (fstat(static_cast<int>(native_), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

std::string File::LastError() const { return last_error_ == 0 ? std::string() : std::strerror(last_error_); }

}  // namespace kelmira
