#include "tools/y4m_writer.h"

#include <numeric>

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

void FrameRateFraction(uint32_t frame_rate_x1000, uint32_t& numerator, uint32_t& denominator) {
  // 23.976, 29.97 and 59.94 stand for 24000/1001, 30000/1001 and 60000/1001.
  if (frame_rate_x1000 == 23976 || frame_rate_x1000 == 29970 || frame_rate_x1000 == 59940) {
    numerator = (frame_rate_x1000 + 999) / 1000 * 1000;
    denominator = 1001;
    return;
  }
  const uint32_t divisor = std::gcd(frame_rate_x1000, 1000u);
  numerator = frame_rate_x1000 / divisor;
  denominator = 1000 / divisor;
}

}  // namespace kelmira
