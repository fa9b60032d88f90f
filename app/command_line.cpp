/*
 * Takes argv[1] as the file, testing the count, the pointer and the first character in that order.
 */
#include "app/command_line.h"

namespace kelmira {

std::optional<std::string> FileFromCommandLine(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr || argv[1][0] == '\0') return std::nullopt;
  return std::string(argv[1]);
}

}  // namespace kelmira
