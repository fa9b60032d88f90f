// Test support for the decoder's kernels: bit strings, a system stream made in memory, and
// a decoder whose reader reads it through the real source path
// (MemoryByteStream → MpegStreamProbe → SystemStreamReader).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/frame_pool.h"
#include "engine/frame_sink.h"
#include "input/memory_byte_stream.h"
#include "input/mpeg_stream_probe.h"
#include "input/system_stream_reader.h"
#include "mpeg1/mpeg_video_decoder.h"
#include "tests/mpeg1/decoder_test_access.h"

namespace kelmira::test {

// Appends bits first-transmitted bit first; Bytes() pads the last byte with zero bits.
class BitWriter {
 public:
  void Put(uint32_t value, int n);
  // A code written as '0'/'1' digits; spaces are ignored.
  void Put(const std::string& digits);
  void PutBytes(const std::vector<uint8_t>& bytes);
  // Pads with zero bits to the next byte boundary.
  void Align();
  int64_t BitCount() const { return bit_count; }
  std::vector<uint8_t> Bytes() const;

 private:
  std::vector<uint8_t> bytes;
  int64_t bit_count = 0;
};

// Bit i (0 = first transmitted) of a byte string; bits past the end are 0.
uint32_t BitAt(const std::vector<uint8_t>& bytes, int64_t i);
// n bits starting at bit i, as ShowBits gives them.
uint32_t BitsAt(const std::vector<uint8_t>& bytes, int64_t i, int n);

// Payload size of the next video packet.
using PieceSizes = std::function<uint32_t()>;
// Sizes drawn from 1..7 by a fixed generator.
PieceSizes SmallPieces(uint32_t seed = 1);

// Wraps a video elementary stream in a system stream: pack header, system header listing an
// audio and a video stream, video packets of the given payload sizes with audio packets and
// packet-header variants (stuffing, STD fields, time stamps) in between, and an end code.
std::vector<uint8_t> MakeSystemStream(const std::vector<uint8_t>& video, PieceSizes pieces);

// The elementary stream of the first video stream of a system stream, as the reader gives it.
std::vector<uint8_t> ExtractVideo(const std::vector<uint8_t>& system_stream);
std::vector<uint8_t> ReadFile(const std::string& path);

class DiscardingSink final : public FrameSink {
 public:
  FramePool* GetFramePool() override { return &pool; }
  void Submit(VideoFrame* frame) override { pool.Release(frame); }

 private:
  FramePool pool{nullptr};
};

// A decoder (constructed as the decode thread makes it) whose reader is positioned at the
// start of `video`, carried in a system stream.
class DecoderRig {
 public:
  DecoderRig(const std::vector<uint8_t>& video, uint32_t buffer_bytes,
             PieceSizes pieces = nullptr);
  BitReader& Reader() { return Context().bit_reader; }
  // The decoder's context, through the tests' seam.
  DecoderContext& Context() { return DecoderTestAccess::Context(*decoder); }
  // Bits consumed since the start, valid as long as no refill moved the words (a buffer
  // larger than the stream is filled only once before the end).
  int64_t BitPosition() const;
  // Same, for a buffer that holds the whole stream: exact across refills too.
  int64_t StreamBitPosition() const;

 private:
  std::vector<uint8_t> video;
  MemoryByteStream stream;
  MpegStreamProbe probe;
  DiscardingSink sink;
  std::unique_ptr<MpegVideoDecoder> decoder;
};

}  // namespace kelmira::test
