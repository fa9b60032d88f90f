/*
 * Writes bit strings, wraps a video elementary stream in an MPEG-1 system stream, and reads it
 * back through the probe and reader. DecoderRig chains these steps: it builds the stream, probes
 * it, hands the reader to a decoder, and then reports bit positions from the decoder's own bit
 * reader. The writer and the bit lookups share one order, the highest bit of each byte first.
 */
#include "tests/mpeg1_kernels/kernel_rig.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kelmira::test {

void BitWriter::Put(uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    // The next byte is added, zeroed, just before its first bit, so zero bits need only be
    // counted. Put(5, 3) on an empty writer leaves 0xA0.
    if (bit_count % 8 == 0) bytes.push_back(0);
    if ((value >> i & 1) != 0) bytes.back() |= static_cast<uint8_t>(0x80 >> (bit_count % 8));
    ++bit_count;
  }
}

void BitWriter::Put(const std::string& digits) {
  for (const char c : digits) {
    if (c == '0' || c == '1') Put(c == '1' ? 1 : 0, 1);
  }
}

void BitWriter::PutBytes(const std::vector<uint8_t>& more) {
  for (const uint8_t b : more) Put(b, 8);
}

void BitWriter::Align() {
  while (bit_count % 8 != 0) Put(0, 1);
}

std::vector<uint8_t> BitWriter::Bytes() const { return bytes; }

uint32_t BitAt(const std::vector<uint8_t>& bytes, int64_t i) {
  const size_t byte = static_cast<size_t>(i / 8);
  if (byte >= bytes.size()) return 0;
  // Bit 10 is in byte 1, shifted down by 7 - 2 = 5.
  return bytes[byte] >> (7 - i % 8) & 1;
}

uint32_t BitsAt(const std::vector<uint8_t>& bytes, int64_t i, int n) {
  uint32_t value = 0;
  for (int k = 0; k < n; ++k) value = value << 1 | BitAt(bytes, i + k);
  return value;
}

PieceSizes SmallPieces(uint32_t seed) {
  // The state lives in the returned function, so equal seeds repeat the same sizes; seed 1 gives 4
  // first. The 1 + keeps a size from being 0, which would not advance MakeSystemStream.
  return [state = seed]() mutable {
    state = state * 1103515245u + 12345u;
    return 1 + (state >> 16) % 7;
  };
}

namespace {

void Append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
  out.insert(out.end(), bytes);
}

void AppendPacket(std::vector<uint8_t>& out, uint8_t id, const std::vector<uint8_t>& header,
                  const uint8_t* payload, size_t size) {
  // The length counts header and payload but not the six bytes before them, and must fit 16 bits:
  // 1 + 2048 is stored as 0x08, 0x01.
  const size_t length = header.size() + size;
  Append(out, {0x00, 0x00, 0x01, id, static_cast<uint8_t>(length >> 8),
               static_cast<uint8_t>(length)});
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), payload, payload + size);
}

}  // namespace

std::vector<uint8_t> MakeSystemStream(const std::vector<uint8_t>& video, PieceSizes pieces) {
  static const std::vector<uint8_t> pack = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00,
                                            0x01, 0x00, 0x01, 0x80, 0x00, 0x01};
  // Packet-header variants: none, stuffing, STD fields with a time stamp, both time stamps.
  static const std::vector<uint8_t> headers[] = {
      {0x0F},
      {0xFF, 0xFF, 0x0F},
      {0x40, 0x20, 0x21, 0x00, 0x01, 0x00, 0x01},
      {0x31, 0x00, 0x01, 0x00, 0x01, 0x11, 0x00, 0x01, 0x00, 0x01},
  };
  static const std::vector<uint8_t> audio(20, 0xA5);

  std::vector<uint8_t> out = pack;
  Append(out, {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x00, 0x01, 0x04, 0xE1, 0xFF,
               0xC0, 0xC0, 0x20, 0xE0, 0xE0, 0x2E});
  size_t offset = 0;
  for (uint32_t packet = 0; offset < video.size(); ++packet) {
    size_t size = pieces ? pieces() : 2048;
    // Cuts the last packet to what remains, so the payloads joined together are exactly `video`.
    if (size > video.size() - offset) size = video.size() - offset;
    if (packet % 7 == 6) out.insert(out.end(), pack.begin(), pack.end());
    if (packet % 5 == 4) AppendPacket(out, 0xC0, headers[0], audio.data(), audio.size());
    AppendPacket(out, 0xE0, headers[packet % 4], video.data() + offset, size);
    offset += size;
  }
  const std::vector<uint8_t> padding(16, 0xFF);
  AppendPacket(out, 0xBE, {}, padding.data(), padding.size());
  Append(out, {0x00, 0x00, 0x01, 0xB9});
  return out;
}

std::vector<uint8_t> ExtractVideo(const std::vector<uint8_t>& system_stream) {
  MemoryByteStream stream(system_stream);
  MpegStreamProbe probe(&stream);
  std::vector<uint8_t> video;
  // An unrecognised stream and one without a video reader both give an empty result, not an error.
  if (!probe.Probe()) return video;
  SystemStreamReader* reader = probe.CreateReader(0);
  if (reader == nullptr) return video;
  uint8_t chunk[4096];
  for (uint32_t n; (n = reader->Read(chunk, sizeof chunk)) > 0;) {
    video.insert(video.end(), chunk, chunk + n);
  }
  return video;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Members are initialised in declaration order, so `stream` exists before `probe` takes its
// address; the decoder, declared last, is destroyed first.
DecoderRig::DecoderRig(const std::vector<uint8_t>& video, uint32_t buffer_bytes,
                       PieceSizes pieces)
    : video(video), stream(MakeSystemStream(video, std::move(pieces))), probe(&stream) {
  if (!probe.Probe()) throw std::runtime_error("system stream not recognised");
  SystemStreamReader* reader = probe.CreateReader(0);
  if (reader == nullptr) throw std::runtime_error("no video stream");
  decoder = std::make_unique<MpegVideoDecoder>(reader, &sink, buffer_bytes);
  // As DecodeStep restores it before its first read.
  DecoderContext& context = Context();
  context.bit_reader.cursor = context.bit_buffer.get();
}

int64_t DecoderRig::BitPosition() const {
  const DecoderContext& context = DecoderTestAccess::Context(*decoder);
  const BitReader& r = context.bit_reader;
  // The cursor steps in 32-bit words: two words on with offset 5 is bit 69.
  return (r.cursor - context.bit_buffer.get()) * int64_t{32} + r.bit_offset;
}

int64_t DecoderRig::StreamBitPosition() const {
  const BitReader& r = DecoderTestAccess::Context(*decoder).bit_reader;
  // Rounds a partial last word up: 10 bytes make 3 words, so 2 words left with offset 4 is bit 36.
  const int64_t total_words = (static_cast<int64_t>(video.size()) + 3) / 4;
  return (total_words - r.words_left) * 32 + r.bit_offset;
}

}  // namespace kelmira::test
