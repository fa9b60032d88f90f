// The program's command-line arguments as UTF-8 texts, the program name first.
#pragma once

#include <string>
#include <vector>

namespace kelmira {

// On POSIX systems `argv` as it is. On Windows `argv` is ignored: the arguments come from
// the wide-character command line (GetCommandLineW), because main's narrow arguments
// replace every character outside the ANSI code page by '?'. Main thread; never blocks.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace kelmira
