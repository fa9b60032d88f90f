#include <array>
#include <memory>
#include <vector>

#include "engine/video_source.h"
#include "fuzz/discarding_sink.h"
#include "fuzz/harness.h"
#include "input/memory_byte_stream.h"
#include "theora/theora_source.h"

namespace kelmira::fuzz {

namespace {

// Only the Theora kind: a file it refuses ends the run.
constexpr SourceKind Sources[] = {TheoraKind};

// libogg drops every page whose checksum does not match, so nearly every mutation would
// end at the page layer. The harness recomputes the checksum of each complete page.
uint32_t PageChecksum(const uint8_t* page, size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int bit = 0; bit < 8; ++bit) r = r & 0x80000000u ? r << 1 ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    // The checksum field itself (bytes 22-25) counts as zero.
    const uint8_t byte = i >= 22 && i < 26 ? 0 : page[i];
    crc = crc << 8 ^ table[(crc >> 24 ^ byte) & 0xFF];
  }
  return crc;
}

void FixPageChecksums(std::vector<uint8_t>& bytes) {
  constexpr size_t HeaderSize = 27;
  for (size_t at = 0; at + HeaderSize <= bytes.size(); ++at) {
    if (bytes[at] != 'O' || bytes[at + 1] != 'g' || bytes[at + 2] != 'g' || bytes[at + 3] != 'S') {
      continue;
    }
    const size_t segments = bytes[at + 26];
    if (at + HeaderSize + segments > bytes.size()) return;
    size_t body = 0;
    for (size_t s = 0; s < segments; ++s) body += bytes[at + HeaderSize + s];
    const size_t page_size = HeaderSize + segments + body;
    if (at + page_size > bytes.size()) return;
    const uint32_t crc = PageChecksum(&bytes[at], page_size);
    for (int i = 0; i < 4; ++i) bytes[at + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
    at += page_size - 1;
  }
}

}  // namespace

int RunTheora(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  FixPageChecksums(bytes);
  MemoryByteStream stream(std::move(bytes));
  DiscardingSink sink;  // outlives the source, as the presenter does
  // Opened as the player opens a file; a refusal leaves no frame in the pool.
  std::unique_ptr<VideoSource> source = OpenSource(Sources, &stream, &sink);
  if (!source) {
    if (sink.GetFramePool()->FrameCount() != 0) Fail("a refused file left frames in the pool");
    return 0;
  }

  // Every call that returns true takes at least one packet, and an Ogg page of L bytes
  // holds at most L packets, so more calls than bytes (plus slack for the pictures a
  // source may hold back) means a call made no progress.
  const uint64_t bound = 2 * uint64_t{size} + 1000;
  uint64_t calls = 0;
  try {
    while (!sink.BudgetSpent() && source->DecodeStep()) {
      if (++calls > bound) Fail("DecodeStep keeps returning true without input");
    }
  } catch (const char*) {
    // An error while decoding ends the decode as if the source had ended.
  }
  source.reset();
  sink.CheckAllReturned();
  return 0;
}

}  // namespace kelmira::fuzz
