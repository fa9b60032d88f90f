#include <memory>

#include "fuzz/discarding_sink.h"
#include "fuzz/harness.h"
#include "input/memory_byte_stream.h"
#include "theora/theora_source.h"

namespace kelmira::fuzz {

int RunTheora(const uint8_t* data, size_t size) {
  MemoryByteStream stream(data, size);
  DiscardingSink sink;  // outlives the source, as the presenter does
  auto source = std::make_unique<TheoraSource>(&stream, &sink);
  bool opened = false;
  try {
    opened = source->Open();
  } catch (const char*) {
    // A broken header or a file that ends inside the headers: the path fails.
  }
  if (!opened) return 0;

  // Every call that returns true takes at least one packet, and an Ogg page of L bytes
  // holds at most L packets, so more calls than bytes (plus slack for the pictures a
  // source may hold back) means a call made no progress.
  const uint64_t bound = 2 * uint64_t{size} + 1000;
  uint64_t calls = 0;
  try {
    while (source->DecodeFrame()) {
      if (++calls > bound) Fail("DecodeFrame keeps returning true without input");
    }
  } catch (const char*) {
    // An error while decoding ends the decode as if the source had ended.
  }
  return 0;
}

}  // namespace kelmira::fuzz
