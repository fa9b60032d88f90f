#include <cstring>
#include <vector>

#include "fuzz/harness.h"
#include "input/memory_byte_stream.h"
#include "input/mpeg_stream_probe.h"
#include "input/system_stream_reader.h"

namespace kelmira::fuzz {

namespace {

constexpr uint32_t IndicesTried = 4;
constexpr uint64_t ReadBudgetFactor = 6;

// Piece sizes of one reading pattern; the last one repeats until the stream is exhausted.
struct Pattern {
  uint32_t sizes[6];
};
constexpr Pattern Patterns[] = {
    {{65536, 65536, 65536, 65536, 65536, 65536}},
    {{1, 2, 3, 5, 4096, 1}},
    {{12, 2000, 70000, 7, 131072, 333}},
};

// The step budget of the searches: every start code the probe or the reader looks at is
// consumed or searched past, so the input is read a few times at most (never once for each
// of its bytes), and every read moves the search on.
void CheckReadBudget(const MemoryByteStream& stream, size_t size) {
  if (stream.BytesRead() > ReadBudgetFactor * (size + 64)) Fail("the searches read the input over and over");
  if (stream.ReadCalls() > size + 64) Fail("the searches made more reads than the input has bytes");
}

// Reads the index-th video stream through a fresh probe. Returns false when the probe or
// the reader refuses; `out` then stays empty.
bool ReadWhole(const uint8_t* data, size_t size, uint32_t index, const Pattern& pattern,
               std::vector<uint8_t>& out) {
  MemoryByteStream stream(data, size);
  MpegStreamProbe probe(&stream);
  if (!probe.Probe()) {
    CheckReadBudget(stream, size);
    return false;
  }
  if (probe.StreamCount() > MpegStreamProbe::MaxStreams) Fail("stream table too long");
  SystemStreamReader* reader = probe.CreateReader(index);
  if (!reader) return false;
  if (probe.CreateReader(index + 1) != reader) Fail("second CreateReader gave another reader");

  std::vector<uint8_t> piece;
  for (uint32_t step = 0;; ++step) {
    const uint32_t wanted = pattern.sizes[step < 6 ? step : 5];
    piece.assign(wanted + 16, 0xA5);
    const uint32_t got = reader->Read(piece.data(), wanted);
    if (got > wanted) Fail("Read delivered more than asked");
    for (uint32_t i = wanted; i < wanted + 16; ++i) {
      if (piece[i] != 0xA5) Fail("Read wrote past the requested count");
    }
    out.insert(out.end(), piece.begin(), piece.begin() + got);
    // Every payload byte is a distinct byte of the file.
    if (out.size() > size) Fail("reader delivered more bytes than the file holds");
    if (got < wanted) break;
  }
  // Once exhausted, the reader stays exhausted.
  uint8_t after[64];
  if (reader->Read(after, sizeof after) != 0) Fail("Read gave data after the end");
  CheckReadBudget(stream, size);
  return true;
}

}  // namespace

int RunSystemStream(const uint8_t* data, size_t size) {
  for (uint32_t index = 0; index < IndicesTried; ++index) {
    std::vector<uint8_t> first;
    if (!ReadWhole(data, size, index, Patterns[0], first)) {
      if (!first.empty()) Fail("refused reader delivered bytes");
      continue;
    }
    for (size_t p = 1; p < sizeof Patterns / sizeof Patterns[0]; ++p) {
      std::vector<uint8_t> other;
      if (!ReadWhole(data, size, index, Patterns[p], other)) Fail("second probe disagreed");
      if (other != first) Fail("piece sizes changed the delivered bytes");
    }
  }
  return 0;
}

}  // namespace kelmira::fuzz
