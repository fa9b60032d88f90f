// Helpers shared by the Theora tests: running a source over bytes, files, ffmpeg's decoding
// as the reference, and picture comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/theora/capturing_sink.h"

namespace kelmira::test {

std::vector<uint8_t> ReadFile(const std::string& path);
// Writes `bytes` to a fresh file under the temporary directory and returns its path.
std::string WriteTemporaryFile(const std::vector<uint8_t>& bytes, const std::string& suffix);

// What a TheoraSource made of a file.
struct SourceRun {
  bool opened = false;
  const char* thrown = nullptr;  // the text Open threw, if any
  uint32_t width = 0;            // GetVideoSize after a successful Open
  uint32_t height = 0;
  int decoded = 0;               // DecodeFrame calls that gave true
  std::vector<CapturedPicture> pictures;
};

// Opens a source over `bytes` and calls DecodeFrame until it gives false, at most
// `max_calls` times.
SourceRun RunSource(const std::vector<uint8_t>& bytes, int max_calls = 100000);

// ffmpeg's decoding of the first video stream of `path` as yuv420p pictures of
// width × height, each the Y, U and V planes one after another (chroma (width + 1) / 2 ×
// (height + 1) / 2). Empty when ffmpeg fails.
std::vector<std::vector<uint8_t>> DecodeWithFfmpeg(const std::string& path, uint32_t width,
                                                   uint32_t height);

// The captured picture as one yuv420p buffer: Y, U, V.
std::vector<uint8_t> Planar420(const CapturedPicture& picture);

// Peak signal-to-noise ratio in dB between two equal-sized sample runs; 99 when identical.
double Psnr(const uint8_t* a, const uint8_t* b, size_t count);

}  // namespace kelmira::test
