// Writes pictures as a YUV4MPEG2 4:2:0 stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/decode_sink.h"

namespace kelmira {

// Used by one thread; blocks on file writes.
class Y4mWriter {
 public:
  ~Y4mWriter();
  // Creates `path` and writes the stream header. Returns false when it cannot be written.
  bool Open(const std::string& path, uint32_t width, uint32_t height, uint32_t rate_numerator,
            uint32_t rate_denominator);
  // Writes one picture cropped to the stream's size: Y, then Cb, then Cr, each chroma
  // plane (width + 1) / 2 × (height + 1) / 2. Returns false on a write error.
  bool Write(const PictureView& view);
  // Flushes and closes; false when anything failed to reach the file.
  bool Close();

 private:
  std::FILE* file = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  bool failed = false;
};

}  // namespace kelmira
