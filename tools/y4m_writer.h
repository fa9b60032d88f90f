// Writes pictures as a YUV4MPEG2 4:2:0 stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.h"
#include "tools/decode_sink.h"

namespace kelmira {

// Used by one thread; blocks on file writes.
class Y4mWriter {
 public:
  ~Y4mWriter();
  // Creates `path` (a UTF-8 path; never narrowed on Windows) and writes the stream header.
  // Returns false when it cannot be written.
  bool Open(const std::string& path, uint32_t width, uint32_t height, uint32_t rate_numerator,
            uint32_t rate_denominator);
  // Writes one picture cropped to the stream's size: Y, then Cb, then Cr, each chroma
  // plane (width + 1) / 2 × (height + 1) / 2. Returns false on a write error.
  bool Write(const PictureView& view);
  // Flushes and closes; false when anything failed to reach the file.
  bool Close();

 private:
  // Writes `bytes` and empties it; a short write marks the stream failed.
  void Flush();

  std::unique_ptr<File> file;
  std::string bytes;  // the header or the picture being written, sent in one write
  uint32_t width = 0;
  uint32_t height = 0;
  bool failed = false;
};

}  // namespace kelmira
