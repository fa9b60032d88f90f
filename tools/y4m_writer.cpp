#include "tools/y4m_writer.h"

namespace kelmira {

Y4mWriter::~Y4mWriter() { Close(); }

bool Y4mWriter::Open(const std::string& path, uint32_t w, uint32_t h, uint32_t rate_numerator,
                     uint32_t rate_denominator) {
  file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  width = w;
  height = h;
  // MPEG-1 places chroma between the luma samples, as JPEG does.
  if (std::fprintf(file, "YUV4MPEG2 W%u H%u F%u:%u Ip A0:0 C420jpeg\n", w, h, rate_numerator,
                   rate_denominator) < 0) {
    failed = true;
  }
  return !failed;
}

bool Y4mWriter::Write(const PictureView& view) {
  if (file == nullptr) return false;
  const uint32_t chroma_width = (width + 1) / 2;
  const uint32_t chroma_height = (height + 1) / 2;
  if (std::fputs("FRAME\n", file) < 0) failed = true;
  for (uint32_t row = 0; row < height; ++row) {
    if (std::fwrite(view.y + static_cast<int64_t>(row) * view.luma_pitch, 1, width, file) != width) failed = true;
  }
  for (const uint8_t* plane : {view.u, view.v}) {
    for (uint32_t row = 0; row < chroma_height; ++row) {
      if (std::fwrite(plane + static_cast<int64_t>(row) * view.chroma_pitch, 1, chroma_width,
                      file) != chroma_width) {
        failed = true;
      }
    }
  }
  return !failed;
}

bool Y4mWriter::Close() {
  if (file == nullptr) return !failed;
  if (std::fclose(file) != 0) failed = true;
  file = nullptr;
  return !failed;
}

}  // namespace kelmira
