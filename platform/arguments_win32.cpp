/*
 * Splits the process's wide command line and converts each argument to UTF-8; a failed split gives
 * an empty list.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/arguments.h"

namespace kelmira {

namespace {
std::string Utf8(const wchar_t* wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  // The length counts the terminating zero, so 1 is an empty argument and 0 a failure.
  if (length <= 1) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  text.pop_back();  // the terminating zero
  return text;
}
}  // namespace

std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
  // The pointer array and its strings are one allocation.
  LocalFree(wide);
  return arguments;
}

}  // namespace kelmira
