#include "input/file_byte_stream.h"

#include <new>

#include "platform/timer.h"

namespace kelmira {

std::unique_ptr<ByteStream> OpenFileStream(const std::string& path, OpenMode mode,
                                           std::string* why) {
  auto file = File::Open(path, mode == OpenMode::ForWriting, why);
  if (!file) return nullptr;
  return std::make_unique<FileByteStream>(std::move(file));
}

uint32_t FileByteStream::Read(void* buffer, uint32_t size) {
  if (failed) return 0;
  auto* const bytes = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  int attempts = 0;
  // File::Read hands over what it read before an error; the error itself comes with the
  // next call, which starts exactly at the failing byte.
  while (done < size) {
    const int64_t n = file->Read(bytes + done, size - done);
    if (n == 0) break;  // the end of the file
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      attempts = 0;
      continue;
    }
    if (++attempts < ReadAttempts) {
      SleepMilliseconds(RetryPauseMs);
      continue;
    }
    try {
      failure.reason = file->LastError();
    } catch (const std::bad_alloc&) {
      failure.reason.clear();  // reads never throw; the position is still told
    }
    const int64_t position = file->Seek(0, File::Origin::Current);
    failure.offset = position >= 0 ? static_cast<uint64_t>(position) : 0;
    failed = true;
    break;
  }
  return done;
}

bool FileByteStream::ReadFailed(ReadFailure& result) const {
  if (failed) result = failure;
  return failed;
}

uint32_t FileByteStream::Write(const void* buffer, uint32_t size) {
  const int64_t n = file->Write(buffer, size);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

bool FileByteStream::Seek(uint64_t offset, SeekOrigin origin) {
  // The offset is unsigned, as the interface promises: never a backward move.
  if (offset > uint64_t{INT64_MAX}) return false;
  const int64_t distance = static_cast<int64_t>(offset);
  switch (origin) {
    case SeekOrigin::Current:
      return file->Seek(distance, File::Origin::Current) >= 0;
    case SeekOrigin::Begin:
      return file->Seek(distance, File::Origin::Start) >= 0;
    default:
      return file->Seek(distance, File::Origin::End) >= 0;
  }
}

uint64_t FileByteStream::Tell() {
  const int64_t position = file->Seek(0, File::Origin::Current);
  return position >= 0 ? static_cast<uint64_t>(position) : 0;
}

uint64_t FileByteStream::Size() {
  const int64_t size = file->Size();
  return size >= 0 ? static_cast<uint64_t>(size) : 0;
}

}  // namespace kelmira
