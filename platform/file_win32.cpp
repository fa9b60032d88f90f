// Files through the wide-character kernel32 interfaces: the UTF-8 path is widened, never
// narrowed to the ANSI code page, so every name reaches the file system as it is.
#include <windows.h>

#include <string>

#include "platform/file.h"

namespace kelmira {

namespace {

std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), length);
  return wide;
}

HANDLE Handle(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace

File::~File() { CloseHandle(Handle(native_)); }

std::unique_ptr<File> File::Open(const std::string& path, bool for_writing) {
  const std::wstring wide = Widen(path);
  if (wide.empty()) return nullptr;
  // Others may read and write the file meanwhile, as with POSIX files. A directory cannot
  // be opened without backup semantics, so it gives INVALID_HANDLE_VALUE.
  const HANDLE handle = CreateFileW(wide.c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // Regular files only: a pipe or a device would block reads for good.
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    return nullptr;
  }
  return std::unique_ptr<File>(new File(reinterpret_cast<intptr_t>(handle)));
}

std::unique_ptr<File> File::Create(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (wide.empty()) return nullptr;
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<File>(new File(reinterpret_cast<intptr_t>(handle)));
}

int64_t File::Read(void* buffer, uint32_t size) {
  auto* bytes = static_cast<char*>(buffer);
  uint32_t done = 0;
  // A short read is not the end of the file; only 0 is.
  while (done < size) {
    DWORD n = 0;
    if (!ReadFile(Handle(native_), bytes + done, size - done, &n, nullptr)) {
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t File::Write(const void* buffer, uint32_t size) {
  auto* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    DWORD n = 0;
    if (!WriteFile(Handle(native_), bytes + done, size - done, &n, nullptr) || n == 0) {
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    done += n;
  }
  return done;
}

int64_t File::Seek(int64_t offset, Origin origin) {
  const DWORD method = origin == Origin::Start ? FILE_BEGIN : origin == Origin::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(Handle(native_), distance, &position, method)) return -1;
  return position.QuadPart;
}

int64_t File::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Handle(native_), &size)) return -1;
  return size.QuadPart;
}

}  // namespace kelmira
