#include "input/file_byte_stream.h"

namespace kelmira {

std::unique_ptr<ByteStream> OpenFileStream(const std::string& path, OpenMode mode) {
  auto file = File::Open(path, mode == OpenMode::ForWriting);
  if (!file) return nullptr;
  return std::make_unique<FileByteStream>(std::move(file));
}

uint32_t FileByteStream::Read(void* buffer, uint32_t size) {
  const int64_t n = file->Read(buffer, size);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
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
