// The tests' seam into the MPEG-1 decoder: its decoding context, which the decoder's tests,
// the kernel benchmark and the fuzz harness set up and inspect around the layer operations
// they drive. Not for the player's code, which sees only the decoder's public operations.
#pragma once

#include "mpeg1/mpeg_video_decoder.h"

namespace kelmira {

struct DecoderTestAccess {
  // The context of `decoder`, its fields under their own names. Same thread as the decoder.
  static DecoderContext& Context(MpegVideoDecoder& decoder) { return decoder; }
  static const DecoderContext& Context(const MpegVideoDecoder& decoder) { return decoder; }
};

}  // namespace kelmira
