// Plays the Theora stream of an Ogg file: finds the logical streams, reads the Theora (and
// Vorbis) headers, decodes pictures with libtheora, stamps them from their granule
// positions and copies the visible picture into pooled frames.
#pragma once

#include <cstdint>

#include <ogg/ogg.h>
#include <theora/theora.h>
#include <vorbis/codec.h>

namespace kelmira {

class ByteStream;
class FramePool;
class FrameSink;

class TheoraSource {
 public:
  // `stream` and `sink` are borrowed and outlive the source. Nothing is read.
  TheoraSource(ByteStream* stream, FrameSink* sink);
  // Clears only the library states that Open set up.
  ~TheoraSource();
  TheoraSource(const TheoraSource&) = delete;
  TheoraSource& operator=(const TheoraSource&) = delete;

  // Window thread. Rewinds the stream, reads every header and sets up the decoder and the
  // frame pool. Returns true when a Theora stream was found and its decoder set up. Throws
  // a message text for broken headers or a file that ends before they are complete.
  // Blocks on file reads.
  bool Open();
  // The visible picture size. Valid after Open.
  void GetVideoSize(uint32_t& width, uint32_t& height) const;
  // Decode thread. Decodes the next packet and outputs its picture: true; false at the end
  // of the file or without a Theora stream. Blocks on file reads and in FramePool::Acquire.
  bool DecodeFrame();
};

}  // namespace kelmira
