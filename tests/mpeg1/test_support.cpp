/*
 * Decodes a stream held in memory and gathers the result into one DecodeOutcome, beside helpers
 * that read files, run commands and compare luma. DecodeBytes drives the source step by step,
 * while the sink's callback fills the same outcome by reference. The video size has to be stored
 * before the first step, because the callback crops planes to it, not to the frame size.
 */
#include "tests/mpeg1/test_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "input/memory_byte_stream.h"
#include "engine/video_source.h"
#include "tools/decode_sink.h"
#include "tools/player_sources.h"

namespace kelmira::test {

namespace {

Bytes CopyPlane(const uint8_t* plane, int32_t pitch, uint32_t width, uint32_t height) {
  Bytes out;
  out.reserve(static_cast<size_t>(width) * height);
  for (uint32_t row = 0; row < height; ++row) {
    // The signed 64-bit row keeps a negative pitch negative; uint32_t times int32_t would be
    // computed unsigned.
    const uint8_t* line = plane + static_cast<int64_t>(row) * pitch;
    out.insert(out.end(), line, line + width);
  }
  return out;
}

}  // namespace

DecodeOutcome DecodeBytes(const Bytes& file, bool keep_pictures) {
  DecodeOutcome outcome;
  DecodeSink sink([&](const VideoFrame& frame, const PictureView& view) {
    ++outcome.picture_count;
    outcome.frame_width = view.width;
    outcome.frame_height = view.height;
    if (!keep_pictures) return;
    DecodedPicture picture;
    picture.timestamp = frame.timestamp;
    const uint32_t w = outcome.width;
    const uint32_t h = outcome.height;
    picture.y = CopyPlane(view.y, view.luma_pitch, w, h);
    // Chroma rounds up, so a 35-sample luma row has 18 chroma samples.
    picture.u = CopyPlane(view.u, view.chroma_pitch, (w + 1) / 2, (h + 1) / 2);
    picture.v = CopyPlane(view.v, view.chroma_pitch, (w + 1) / 2, (h + 1) / 2);
    outcome.pictures.push_back(std::move(picture));
  });
  MemoryByteStream stream(file);
  std::unique_ptr<VideoSource> source = OpenSource(PlayerSources, &stream, &sink);
  if (source == nullptr) return outcome;
  outcome.accepted = true;
  source->GetVideoSize(outcome.width, outcome.height);
  // One step per bit plus slack for tiny files: 10 bytes allow 1080 steps, and the count stops at
  // 1081 without running that step.
  const uint64_t limit = file.size() * 8 + 1000;
  try {
    for (;;) {
      if (++outcome.steps > limit) {
        outcome.step_limit_hit = true;
        break;
      }
      if (!source->DecodeStep()) {
        outcome.ended = true;
        break;
      }
    }
  } catch (const char* message) {
    // Pictures delivered before the throw stay in the outcome; other exception types pass through
    // to the caller.
    outcome.error = message;
  }
  return outcome;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives empty bytes.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  const int rc = pclose(pipe);
#ifdef _WIN32
  if (status != nullptr) *status = rc;  // the command's exit code itself
#else
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
  return out;
}

double LumaPsnr(const uint8_t* ours, const uint8_t* reference, size_t size) {
  double squared = 0;
  for (size_t i = 0; i < size; ++i) {
    const double d = static_cast<double>(ours[i]) - reference[i];
    squared += d * d;
  }
  // Avoids dividing by zero below; a size of 0 also lands here.
  if (squared == 0) return 99.0;
  // If every sample is off by 1, the mean square is 1 and the result about 48.13 dB.
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(size) / squared);
}

std::string ClipPath(const std::string& name) { return std::string(KELMIRA_CLIPS) + "/" + name; }

}  // namespace kelmira::test
