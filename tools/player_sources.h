// The kinds of source the tools open files with: the player's own, in the player's order
// (an MPEG-1 system stream first, then Ogg Theora).
#pragma once

#include "engine/video_source.h"
#include "mpeg1/system_stream_source.h"
#include "theora/theora_source.h"

namespace kelmira {

inline constexpr SourceKind PlayerSources[] = {MpegSystemStreamKind, TheoraKind};
// What a file that none of them takes is not.
inline constexpr char PlayerSourcesText[] = "an MPEG-1 system stream or Ogg Theora file";

}  // namespace kelmira
