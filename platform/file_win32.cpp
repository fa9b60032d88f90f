// Files through the wide-character kernel32 interfaces: the UTF-8 path is widened, never
// narrowed to the ANSI code page, so every name reaches the file system as it is.
#include <windows.h>

#include <string>

#include "platform/file.h"

namespace kelmira {

namespace {

// Measures with the first call and fills with the second, so both must get the same flags and byte
// count. The count excludes a terminator, and so does the result: the two bytes of "é" give a
// length of 1. An empty result stands for empty text and for malformed UTF-8 alike, since
// MB_ERR_INVALID_CHARS makes the call return 0; Open and Create refuse both.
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

// `length` counts UTF-16 units without a terminator, so the UTF-8 text gets no trailing zero byte
// either.
std::string Narrow(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

// The system's message for `code` in UTF-8, without its closing period and line break.
std::string ErrorText(DWORD code) {
  wchar_t* message = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // `message`, hence the cast of a pointer to a pointer. FORMAT_MESSAGE_IGNORE_INSERTS leaves
  // placeholders such as %1 as they are, because no arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = length > 0 ? Narrow(message, static_cast<int>(length)) : std::string();
  // Freed only after Narrow has copied the text out of it.
  if (message != nullptr) LocalFree(message);
  // "Access is denied.\r\n" loses its last three characters and becomes "Access is denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  // A code without a system message still gives a text: 12345 becomes "error 12345".
  return text.empty() ? "error " + std::to_string(code) : text;
}

std::unique_ptr<File> Refuse(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return nullptr;
}

}  // namespace

File::~File() { CloseHandle(Handle(native_)); }

// On refusal returns null and puts the reason in `why`, if given; no File exists then whose
// LastError could be asked.
std::unique_ptr<File> File::Open(const std::string& path, bool for_writing, std::string* why) {
  const std::wstring wide = Widen(path);
  if (wide.empty()) return Refuse(why, "no such file");
  // Others may read and write the file meanwhile, as with POSIX files. A directory cannot
  // be opened without backup semantics, so it gives INVALID_HANDLE_VALUE.
  const HANDLE handle = CreateFileW(wide.c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Read before GetFileAttributesW, which may overwrite the thread's last error.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Refuse(why, "no such file");
    // The open error alone does not tell a directory from a file that denies access, so the
    // attributes decide.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Refuse(why, "a directory");
    }
    return Refuse(why, ErrorText(error));
  }
  // Regular files only: a pipe or a device would block reads for good.
  BY_HANDLE_FILE_INFORMATION information{};
  // The checks run in this order, and `information` stays zeroed if its call is not reached, so
  // the test for a directory below reads no stale attributes.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    const bool directory = GetFileType(handle) == FILE_TYPE_DISK &&
                           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(handle);
    return Refuse(why, directory ? "a directory" : "not a regular file");
  }
  return std::unique_ptr<File>(new File(reinterpret_cast<intptr_t>(handle)));
}

// Empties an existing file. Without FILE_SHARE_WRITE, nobody else can open the file for writing
// while this handle is open.
std::unique_ptr<File> File::Create(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (wide.empty()) return nullptr;
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<File>(new File(reinterpret_cast<intptr_t>(handle)));
}

// Returns fewer bytes than `size` only at the end of the file or when an error follows some data.
// For a size of 100, reads of 60 and then 0 bytes give 60; so do 60 bytes and then a failure. Only
// a failure before the first byte gives -1 and sets `last_error_`.
int64_t File::Read(void* buffer, uint32_t size) {
  auto* bytes = static_cast<char*>(buffer);
  uint32_t done = 0;
  // A short read is not the end of the file; only 0 is.
  while (done < size) {
    DWORD n = 0;
    if (!ReadFile(Handle(native_), bytes + done, size - done, &n, nullptr)) {
      if (done > 0) return done;  // the error comes again on the next read
      last_error_ = static_cast<int>(GetLastError());
      return -1;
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
    const bool written = WriteFile(Handle(native_), bytes + done, size - done, &n, nullptr);
    // A successful write of 0 bytes counts as a failure, otherwise the loop would never end. Bytes
    // already written are reported first, as in Read.
    if (!written || n == 0) {
      if (done > 0) return done;
      // After a successful call GetLastError holds nothing useful, so a general write fault is
      // recorded.
      last_error_ = static_cast<int>(written ? ERROR_WRITE_FAULT : GetLastError());
      return -1;
    }
    done += n;
  }
  return done;
}

// Returns the new position from the start of the file, so an offset of 0 from Origin::Current just
// asks for the position.
int64_t File::Seek(int64_t offset, Origin origin) {
  const DWORD method = origin == Origin::Start ? FILE_BEGIN : origin == Origin::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(Handle(native_), distance, &position, method)) {
    last_error_ = static_cast<int>(GetLastError());
    return -1;
  }
  return position.QuadPart;
}

// Does not move the file position; a failure gives -1 and leaves `last_error_` unchanged.
int64_t File::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Handle(native_), &size)) return -1;
  return size.QuadPart;
}

// Success does not clear `last_error_`, so this describes the latest recorded failure, even an old
// one.
std::string File::LastError() const {
  return last_error_ == 0 ? std::string() : ErrorText(static_cast<DWORD>(last_error_));
}

}  // namespace kelmira
