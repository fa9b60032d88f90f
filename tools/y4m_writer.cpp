/*
 * Writes pictures to a YUV4MPEG2 file: Open sends the stream header, then each Write sends a FRAME
 * line and the three planes. Both assemble their output in `bytes` for Flush, and one short write
 * there leaves `failed` set, so later calls report it too.
 */
#include "tools/y4m_writer.h"

#include <cstdio>

namespace kelmira {

Y4mWriter::~Y4mWriter() { Close(); }

bool Y4mWriter::Open(const std::string& path, uint32_t w, uint32_t h, uint32_t rate_numerator,
                     uint32_t rate_denominator) {
  file = File::Create(path);
  if (file == nullptr) return false;
  width = w;
  height = h;
  // MPEG-1 places chroma between the luma samples, as JPEG does.
  char header[96];
  // Even with four ten-digit numbers the text is 74 characters, so it fits the buffer.
  std::snprintf(header, sizeof header, "YUV4MPEG2 W%u H%u F%u:%u Ip A0:0 C420jpeg\n", w, h,
                rate_numerator, rate_denominator);
  bytes = header;
  Flush();
  return !failed;
}

bool Y4mWriter::Write(const PictureView& view) {
  if (file == nullptr) return false;
  // Rounded up, so an odd size keeps its last chroma sample: 5 luma columns give 3.
  const uint32_t chroma_width = (width + 1) / 2;
  const uint32_t chroma_height = (height + 1) / 2;
  bytes = "FRAME\n";
  const auto append_rows = [&](const uint8_t* plane, int64_t pitch, uint32_t row_bytes, uint32_t rows) {
    for (uint32_t row = 0; row < rows; ++row) {
      // Steps by the pitch but copies only `row_bytes`, so row padding stays out of the file.
      bytes.append(reinterpret_cast<const char*>(plane + static_cast<int64_t>(row) * pitch), row_bytes);
    }
  };
  append_rows(view.y, view.luma_pitch, width, height);
  append_rows(view.u, view.chroma_pitch, chroma_width, chroma_height);
  append_rows(view.v, view.chroma_pitch, chroma_width, chroma_height);
  Flush();
  return !failed;
}

void Y4mWriter::Flush() {
  if (file->Write(bytes.data(), static_cast<uint32_t>(bytes.size())) != static_cast<int64_t>(bytes.size())) {
    failed = true;
  }
  bytes.clear();
}

bool Y4mWriter::Close() {
  file.reset();
  return !failed;
}

}  // namespace kelmira
