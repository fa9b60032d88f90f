#include <memory>
#include <vector>

#include "engine/video_source.h"
#include "fuzz/discarding_sink.h"
#include "fuzz/harness.h"
#include "input/memory_byte_stream.h"
#include "mpeg1/mpeg_video_decoder.h"
#include "mpeg1/system_stream_source.h"
#include "tests/mpeg1/decoder_test_access.h"

namespace kelmira::fuzz {

namespace {

// Only the MPEG-1 kind: a file it refuses ends the run, whatever another kind would make
// of it.
constexpr SourceKind Sources[] = {MpegSystemStreamKind};

// A step that consumes nothing may legitimately be followed by one that does (a slice
// end seen at a start code, then the header after it); this many in a row is a hang.
constexpr uint32_t StepsWithoutProgress = 64;

// Everything a step can advance: the stream position the reader has reached, the
// decoder's saved bit position and the pictures delivered.
struct Position {
  uint64_t stream_position;
  int32_t words_left;
  int32_t bit_offset;
  bool at_end;
  uint64_t submitted;
  bool operator==(const Position&) const = default;
};

Position Where(MemoryByteStream& stream, const MpegVideoDecoder& decoder,
               const DiscardingSink& sink) {
  const DecoderContext& context = DecoderTestAccess::Context(decoder);
  return Position{stream.Tell(), context.saved_words_left, context.saved_bit_offset,
                  context.bit_reader.at_end, sink.submitted};
}

void Decode(const uint8_t* data, size_t size) {
  MemoryByteStream stream(data, size);
  DiscardingSink sink;  // outlives the source, as the presenter does
  // Opened as the player opens a file; a refusal leaves no frame in the pool.
  std::unique_ptr<VideoSource> source = OpenSource(Sources, &stream, &sink);
  if (!source) {
    if (sink.GetFramePool()->FrameCount() != 0) Fail("a refused file left frames in the pool");
    return;
  }
  const MpegVideoDecoder& decoder =
      *static_cast<const MpegSystemStreamSource&>(*source).Decoder();

  // Decoding: an error ends the decode as if the source had ended.
  Position last = Where(stream, decoder, sink);
  uint32_t idle = 0;
  try {
    while (!sink.BudgetSpent() && source->DecodeStep()) {
      const Position now = Where(stream, decoder, sink);
      idle = now == last ? idle + 1 : 0;
      if (idle >= StepsWithoutProgress) Fail("decode steps make no progress");
      last = now;
    }
  } catch (const char*) {
  }
  source.reset();
  sink.CheckAllReturned();
}

void Append32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Wraps `video` into a pack header, a system header listing one video stream and packets
// of stream 0xE0 with `chunk` payload bytes each (no time stamps).
std::vector<uint8_t> WrapVideo(const uint8_t* video, size_t size, size_t chunk) {
  std::vector<uint8_t> out;
  Append32(out, 0x000001BA);
  for (uint8_t b : {0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x01}) out.push_back(b);
  Append32(out, 0x000001BB);
  for (uint8_t b : {0x00, 0x09, 0x80, 0x00, 0x01, 0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0x20}) {
    out.push_back(b);
  }
  for (size_t offset = 0; offset < size; offset += chunk) {
    const size_t n = size - offset < chunk ? size - offset : chunk;
    Append32(out, 0x000001E0);
    const size_t length = n + 1;
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(0x0F);
    out.insert(out.end(), video + offset, video + offset + n);
  }
  Append32(out, 0x000001B9);
  return out;
}

}  // namespace

int RunMpeg1(const uint8_t* data, size_t size) {
  Decode(data, size);
  return 0;
}

int RunMpeg1Video(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the packet size, so packet boundaries fall anywhere.
  const size_t chunk = 64 + size_t{data[0]} % 32 * 64;
  const std::vector<uint8_t> wrapped = WrapVideo(data + 1, size - 1, chunk);
  Decode(wrapped.data(), wrapped.size());
  return 0;
}

}  // namespace kelmira::fuzz
