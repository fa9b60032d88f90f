/*
 * Runs a clip through TheoraSource in memory and through the ffmpeg program on disk, in a form
 * that lets the two be compared. RunSource collects what the sink cropped, and Planar420 joins
 * those planes in the same order and sizes as the buffers from DecodeWithFfmpeg. Psnr then serves
 * where the samples need not match exactly.
 */
#include "tests/theora/test_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "input/memory_byte_stream.h"
#include "theora/theora_source.h"

namespace kelmira::test {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string WriteTemporaryFile(const std::vector<uint8_t>& bytes, const std::string& suffix) {
  // A random name that does not exist yet, made the same way on every platform.
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path path = dir / ("kelmira-theora-" + std::to_string(random()) + suffix);
    if (std::filesystem::exists(path)) continue;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may reach the disk only on closing, so the stream is tested after close to
    // catch a late write failure too.
    out.close();
    if (!out) throw std::runtime_error("short write");
    return path.string();
  }
  throw std::runtime_error("cannot make a temporary file");
}

// The source is declared last and so destroyed first, while the stream and sink it points to still
// exist.
SourceRun RunSource(const std::vector<uint8_t>& bytes, int max_calls) {
  SourceRun run;
  MemoryByteStream stream(bytes);
  CapturingSink sink;
  TheoraSource source(&stream, &sink);
  try {
    run.opened = source.Open();
  } catch (const char* text) {
    run.thrown = text;
    return run;
  }
  // A refused clip skips the sizing but still goes on to DecodeFrame, and the sink then keeps
  // whole frames.
  if (run.opened) {
    source.GetVideoSize(run.width, run.height);
    sink.SetVisibleSize(run.width, run.height);
  }
  while (run.decoded < max_calls && source.DecodeFrame()) ++run.decoded;
  run.pictures = std::move(sink.pictures);
  return run;
}

std::vector<std::vector<uint8_t>> DecodeWithFfmpeg(const std::string& path, uint32_t width,
                                                   uint32_t height) {
  // Without "unaligned" ffmpeg moves a left crop offset to keep its planes aligned, and the
  // picture it gives is not the visible one.
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -flags unaligned -i '" +
                              path +
                              "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::vector<uint8_t>> pictures;
  if (!pipe) return pictures;
  // Chroma sides round up: 273 × 201 gives 54873 + 2 × 137 × 101 = 82547 bytes a picture.
  const size_t size = size_t{width} * height + 2 * (size_t{(width + 1) / 2} * ((height + 1) / 2));
  for (;;) {
    std::vector<uint8_t> picture(size);
    if (std::fread(picture.data(), 1, size, pipe) != size) break;
    pictures.push_back(std::move(picture));
  }
  // A failed run drops even the complete pictures, so a partial decoding is never taken as the
  // reference.
  if (pclose(pipe) != 0) pictures.clear();
  return pictures;
}

std::vector<uint8_t> Planar420(const CapturedPicture& picture) {
  std::vector<uint8_t> all(picture.y);
  all.insert(all.end(), picture.u.begin(), picture.u.end());
  all.insert(all.end(), picture.v.begin(), picture.v.end());
  return all;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  // Also avoids dividing by zero. A difference of 1 in every sample gives about 48.1 dB.
  if (sum == 0 || count == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(count) / sum);
}

}  // namespace kelmira::test
