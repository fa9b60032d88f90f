// Chooses the source that decodes a file, the way the player does: the MPEG-1 path first,
// then the Ogg Theora path.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/frame_sink.h"
#include "input/byte_stream.h"

namespace kelmira {

// A prepared source. Used by one thread.
class DecodeSource {
 public:
  virtual ~DecodeSource() = default;
  // Decodes the next piece, submitting finished pictures to the sink. Returns false once
  // the stream has ended. Throws the source's message text (const char*) when decoding
  // stops on an error. Blocks on file reads.
  virtual bool Step() = 0;
  // The video size, known once the source is prepared.
  virtual uint32_t VideoWidth() const = 0;
  virtual uint32_t VideoHeight() const = 0;
  // The frame rate as a fraction (numerator may be 0 for a damaged header).
  virtual void FrameRate(uint32_t& numerator, uint32_t& denominator) const = 0;
};

// Takes ownership of `stream`; `sink` must outlive the source. Returns null when no source
// accepts the stream. Prepares the source with the player's own DecodeThread::Prepare
// (MPEG-1 path, then Ogg Theora path); its steps then run on the caller's thread.
std::unique_ptr<DecodeSource> ChooseSource(std::unique_ptr<ByteStream> stream, FrameSink* sink);

}  // namespace kelmira
