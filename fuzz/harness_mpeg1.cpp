#include <memory>
#include <vector>

#include "fuzz/discarding_sink.h"
#include "fuzz/harness.h"
#include "input/memory_byte_stream.h"
#include "input/mpeg_stream_probe.h"
#include "input/system_stream_reader.h"
#include "mpeg1/mpeg_video_decoder.h"

namespace kelmira::fuzz {

namespace {

constexpr uint32_t DecoderBufferBytes = 80000;  // what the decode thread passes
// A step that consumes nothing may legitimately be followed by one that does (a slice
// end seen at a start code, then the header after it); this many in a row is a hang.
constexpr uint32_t StepsWithoutProgress = 64;

// Everything a step can advance: the stream position the reader has reached, the
// decoder's saved bit position and the pictures delivered.
struct Position {
  uint32_t stream_position;
  int32_t words_left;
  int32_t bit_offset;
  bool at_end;
  uint64_t submitted;
  bool operator==(const Position&) const = default;
};

Position Where(MemoryByteStream& stream, const MpegVideoDecoder& decoder,
               const DiscardingSink& sink) {
  return Position{stream.Tell(), decoder.saved_words_left, decoder.saved_bit_offset,
                  decoder.bit_reader.at_end, sink.submitted};
}

void Decode(const uint8_t* data, size_t size) {
  MemoryByteStream stream(data, size);
  DiscardingSink sink;  // outlives the sources, as the presenter does
  auto probe = std::make_unique<MpegStreamProbe>(&stream);
  if (!probe->Probe()) return;
  SystemStreamReader* reader = probe->CreateReader(0);
  if (!reader) return;
  auto decoder = std::make_unique<MpegVideoDecoder>(reader, &sink, DecoderBufferBytes);

  // Preparation: an error in the first step makes the path fail, and the probe (with its
  // reader) is deleted before the decoder.
  bool prepared = false;
  try {
    prepared = decoder->DecodeStep();
  } catch (const char*) {
  }
  if (!prepared) {
    probe.reset();
    decoder.reset();
    sink.CheckAllReturned();
    return;
  }

  // Decoding: an error ends the decode as if the source had ended.
  Position last = Where(stream, *decoder, sink);
  uint32_t idle = 0;
  try {
    while (!sink.BudgetSpent() && decoder->DecodeStep()) {
      const Position now = Where(stream, *decoder, sink);
      idle = now == last ? idle + 1 : 0;
      if (idle >= StepsWithoutProgress) Fail("decode steps make no progress");
      last = now;
    }
  } catch (const char*) {
  }
  // Released as the decode thread releases its sources: decoder, then probe.
  decoder.reset();
  probe.reset();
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
