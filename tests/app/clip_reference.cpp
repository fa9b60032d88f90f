/*
 * Makes reference pictures from a clip and measures how close another picture comes to them.
 * DecodeClipToRgb has ffmpeg write raw planar pictures into a temporary file, cuts that into
 * pictures by size alone and converts them to RGB, so the caller must pass the clip's true
 * unscaled width and height. BestMatch then scores a shot against that list with Psnr.
 */
#include "tests/app/clip_reference.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/app/child_process.h"

namespace kelmira::testing {
namespace {

// Clamps before the cast, since the colour conversion can leave the byte range: -3.2 gives 0,
// 254.6 gives 255 and 260 gives 255.
uint8_t ToByte(double value) {
  return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, value))));
}

RgbImage ConvertPicture(const uint8_t* yuv, int width, int height) {
  // Chroma planes have half the size, rounded up: a width of 5 has 3 samples a row.
  const int chroma_width = (width + 1) / 2;
  const uint8_t* const cb = yuv + size_t(width) * height;
  const uint8_t* const cr = cb + size_t(chroma_width) * ((height + 1) / 2);
  RgbImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Each chroma sample serves a block of 2 × 2 pixels, without interpolation.
      const size_t chroma = size_t(y / 2) * chroma_width + x / 2;
      // Limited-range luma is stretched to the full range: 16 becomes 0 and 235 becomes 219 * 255
      // / 219 = 255.
      const double luma = (yuv[size_t(y) * width + x] - 16) * 255.0 / 219.0;
      const double u = (cb[chroma] - 128) * 255.0 / 224.0;
      const double v = (cr[chroma] - 128) * 255.0 / 224.0;
      uint8_t* const out = &image.pixels[(size_t(y) * width + x) * 3];
      // BT.601 coefficients; a clip in another matrix would come out with shifted colours.
      out[0] = ToByte(luma + 1.402 * v);
      out[1] = ToByte(luma - 0.344136 * u - 0.714136 * v);
      out[2] = ToByte(luma + 1.772 * u);
    }
  }
  return image;
}

}  // namespace

std::vector<RgbImage> DecodeClipToRgb(const std::string& clip, int width, int height,
                                      const std::string& work_directory, int scale) {
  const std::string raw = work_directory + "/reference.yuv";
  // With passthrough, ffmpeg neither repeats nor drops frames to even out the rate, so an index in
  // the result is the frame's place in the decoded clip.
  std::vector<std::string> command = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                      "error",  "-y",       "-i",           clip,
                                      "-an",    "-fps_mode", "passthrough"};
  if (scale != 1) {
    const std::string factor = std::to_string(scale);
    // Nearest-neighbour scaling repeats pixels without blending them. The sizes grow along with
    // it, as the cutting below depends on them.
    command.insert(command.end(),
                   {"-vf", "scale=iw*" + factor + ":ih*" + factor + ":flags=neighbor"});
    width *= scale;
    height *= scale;
  }
  command.insert(command.end(), {"-f", "rawvideo", "-pix_fmt", "yuv420p", raw});
  ChildProcess ffmpeg;
  // An empty optional, from a timeout or a signal, also differs from 0 and counts as failure.
  if (!ffmpeg.Start(command, {}, work_directory + "/ffmpeg.log") ||
      ffmpeg.WaitForExit(std::chrono::minutes(2)) != 0) {
    return {};
  }
  std::ifstream in(raw, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  std::remove(raw.c_str());
  // One luma plane and two chroma planes: 5 × 3 pixels take 15 + 2 * 3 * 2 = 27 bytes. A remainder
  // below means that the size does not fit the output.
  const size_t picture_size =
      size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2);
  if (bytes.empty() || bytes.size() % picture_size != 0) return {};
  std::vector<RgbImage> pictures;
  for (size_t offset = 0; offset < bytes.size(); offset += picture_size) {
    pictures.push_back(ConvertPicture(bytes.data() + offset, width, height));
  }
  return pictures;
}

// Peak signal-to-noise ratio in decibels, higher for closer pictures. If every byte is off by 1,
// the mean is 1 and the result about 48.1. Pictures that cannot be compared give 0; identical ones
// give 99, as the formula would divide by zero.
double Psnr(const RgbImage& a, const RgbImage& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size() ||
      a.pixels.empty()) {
    return 0;
  }
  double squared = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const double difference = double(a.pixels[i]) - double(b.pixels[i]);
    squared += difference * difference;
  }
  if (squared == 0) return 99;
  const double mean = squared / double(a.pixels.size());
  return 10 * std::log10(255.0 * 255.0 / mean);
}

std::pair<int, double> BestMatch(const RgbImage& shot, const std::vector<RgbImage>& pictures) {
  std::pair<int, double> best{-1, 0};
  for (size_t i = 0; i < pictures.size(); ++i) {
    const double psnr = Psnr(shot, pictures[i]);
    // The strict comparison keeps the first of equal matches. The index stays -1 when no picture
    // scores above 0, as when all sizes differ.
    if (psnr > best.second) best = {static_cast<int>(i), psnr};
  }
  return best;
}

bool WritePpm(const RgbImage& image, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.pixels.data()),
            static_cast<std::streamsize>(image.pixels.size()));
  // Also false when the file could not be opened, since the stream stays failed through the
  // writes.
  return static_cast<bool>(out);
}

}  // namespace kelmira::testing
