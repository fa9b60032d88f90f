// kelmira-decode --play: plays a file in real time through the playback controller onto
// the memory display, then prints its timing figures.
#pragma once

#include <string>

namespace kelmira {

// Main thread. Opens, starts, waits until the last picture has been shown, closes, and
// prints the figures on stdout (unless `quiet`). Returns the tool's exit status: 0 played
// to its end; 1 a read error, no memory or no thread, while opening or playing, or the
// decoding ended early with a source's text; 2 the file was refused. Every failure is told
// on stderr in one line. Blocks for the file's duration.
int RunPlay(const std::string& path, bool quiet);

}  // namespace kelmira
