// The file named on the command line (`kelmira FILE`, as a file manager's "Open with" or
// the desktop entry's Exec=kelmira %f runs it), opened as if it had been dropped.
#pragma once

#include <optional>
#include <string>

namespace kelmira {

// The first argument after the program's name, taken as a path whatever it holds (there
// are no options); none when there is no argument or it is empty. Any thread; never blocks.
std::optional<std::string> FileFromCommandLine(int argc, const char* const* argv);

}  // namespace kelmira
