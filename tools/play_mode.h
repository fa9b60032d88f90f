// kelmira-decode --play: plays a file in real time through the playback controller onto
// the memory display, then prints its timing figures.
#pragma once

#include <string>

namespace kelmira {

// Main thread. Opens, starts, waits until the last picture has been shown, closes, and
// prints the figures on stdout. Returns the tool's exit status (0 played to its end, 2 not
// a playable file). Blocks for the file's duration.
int RunPlay(const std::string& path);

}  // namespace kelmira
