/*
 * Copies the argc entries of argv into strings, bytes unchanged.
 */
#include "platform/arguments.h"

namespace kelmira {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace kelmira
