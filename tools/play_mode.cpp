#include "tools/play_mode.h"

#include <cstdio>

namespace kelmira {

// Placeholder until the playback engine lands: refuses instead of pretending to play.
int RunPlay(const std::string& path) {
  std::fprintf(stderr, "kelmira-decode: %s: --play is not available in this build\n", path.c_str());
  return 1;
}

}  // namespace kelmira
