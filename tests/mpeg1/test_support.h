// Decoding of clips and crafted streams for the decoder's tests, the way kelmira-decode
// does it, with every picture kept in display order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/mpeg1/stream_builder.h"

namespace kelmira::test {

struct DecodedPicture {
  int64_t timestamp = 0;
  Bytes y;  // video size
  Bytes u;  // (width + 1) / 2 × (height + 1) / 2
  Bytes v;
};

struct DecodeOutcome {
  bool accepted = false;  // a source took the file
  bool ended = false;     // DecodeStep returned false
  std::string error;      // the message text a step threw, if any
  bool step_limit_hit = false;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frame_width = 0;  // size of the frames the decoder filled
  uint32_t frame_height = 0;
  uint64_t steps = 0;
  uint32_t picture_count = 0;
  std::vector<DecodedPicture> pictures;  // only when kept
};

// Decodes a whole system stream held in memory. A run of more steps than the stream has
// bits cannot be progress, and is reported as step_limit_hit.
DecodeOutcome DecodeBytes(const Bytes& file, bool keep_pictures = true);
Bytes ReadFileBytes(const std::string& path);
// Runs a shell command and returns what it wrote to stdout; `status` gets its exit status
// (-1 when it did not exit normally).
std::string RunCommand(const std::string& command, int* status = nullptr);
// Luma PSNR in dB of `size` samples against `reference`; 99 for identical samples.
double LumaPsnr(const uint8_t* ours, const uint8_t* reference, size_t size);
std::string ClipPath(const std::string& name);
// The luminance level of a tagged picture's first sample (its DC differential `tag`).
inline int TagLevel(int tag) { return (1024 + tag * 8) / 8; }

}  // namespace kelmira::test
