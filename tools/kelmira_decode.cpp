// kelmira-decode: decodes a file the way the player does, without a window, and writes its
// pictures as YUV4MPEG2 or per-picture MD5 lines; or plays it in real time (--play).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/decode_thread.h"
#include "input/file_byte_stream.h"
#include "mpeg1/decoder_kernels.h"
#include "platform/arguments.h"
#include "platform/timer.h"
#include "tools/decode_sink.h"
#include "tools/md5.h"
#include "tools/play_mode.h"
#include "tools/player_sources.h"
#include "tools/y4m_writer.h"

namespace kelmira {

namespace {

constexpr int ExitDecoded = 0;
constexpr int ExitDecodeError = 1;
constexpr int ExitUsage = 2;

struct Options {
  std::string y4m_path;
  bool frame_md5 = false;
  bool quiet = false;
  KernelCpu cpu = BestKernelCpu();
  std::string path;
};

void PrintUsage() {
  std::fprintf(stderr,
               "usage: kelmira-decode [--y4m OUT] [--framemd5] [--quiet] [--cpu=c|sse2|avx2] FILE\n"
               "       kelmira-decode --play FILE\n");
}

bool ParseOptions(const std::vector<std::string>& argv, Options& options) {
  const size_t argc = argv.size();
  for (size_t i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--y4m" && i + 1 < argc) {
      options.y4m_path = argv[++i];
    } else if (argument == "--framemd5") {
      options.frame_md5 = true;
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else if (argument.rfind("--cpu=", 0) == 0) {
      // The decoder's kernels; the default is the best this CPU runs.
      if (!ParseKernelCpu(argument.c_str() + 6, options.cpu)) return false;
    } else if (!argument.empty() && argument[0] == '-' && argument != "-") {
      return false;
    } else if (options.path.empty()) {
      options.path = argument;
    } else {
      return false;
    }
  }
  return !options.path.empty();
}

// MD5 of the Y, Cb and Cr planes at the video size, in that order.
std::string PictureMd5(const PictureView& view, uint32_t width, uint32_t height) {
  Md5 md5;
  for (uint32_t row = 0; row < height; ++row) md5.Update(view.y + static_cast<int64_t>(row) * view.luma_pitch, width);
  const uint32_t chroma_width = (width + 1) / 2;
  const uint32_t chroma_height = (height + 1) / 2;
  for (const uint8_t* plane : {view.u, view.v}) {
    for (uint32_t row = 0; row < chroma_height; ++row) {
      md5.Update(plane + static_cast<int64_t>(row) * view.chroma_pitch, chroma_width);
    }
  }
  return md5.HexDigest();
}

int Decode(const Options& options) {
  const bool progress = !options.quiet && isatty(STDERR_FILENO) == 1;
  const uint64_t started = TimerMilliseconds();
  uint32_t pictures = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  Y4mWriter y4m;
  bool write_failed = false;

  DecodeSink sink([&](const VideoFrame& frame, const PictureView& view) {
    // Frames are at least the video size; a later, smaller sequence header keeps the first
    // size, which still fits.
    if (view.width < width || view.height < height) return;
    if (!options.y4m_path.empty() && !y4m.Write(view)) write_failed = true;
    if (options.frame_md5) {
      std::printf("%u, %lld, %s\n", pictures, static_cast<long long>(frame.timestamp),
                  PictureMd5(view, width, height).c_str());
    }
    ++pictures;
    if (progress && pictures % 25 == 0) std::fprintf(stderr, "\r%u pictures", pictures);
  });

  auto summary = [&]() {
    const double seconds = static_cast<double>(TimerMilliseconds() - started) / 1000.0;
    const double rate = seconds > 0 ? pictures / seconds : 0.0;
    if (progress) std::fprintf(stderr, "\r");
    std::fprintf(stderr, "%u pictures, %ux%u, %.2f s, %.1f pictures/s\n", pictures, width, height,
                 seconds, rate);
  };

  // The player's own preparation and steps, run on this thread instead of a decode
  // thread, so that the tool sees the sources' texts.
  const std::unique_ptr<ByteStream> stream = OpenFileStream(options.path, OpenMode::ForReading);
  auto decoder = std::make_unique<DecodeThread>(stream.get(), &sink, PlayerSources);
  int video_width = 0;
  int video_height = 0;
  if (!stream || !decoder->Prepare() || !decoder->GetVideoSize(video_width, video_height)) {
    std::fprintf(stderr, "kelmira-decode: %s: not a playable file\n", options.path.c_str());
    summary();
    return ExitUsage;
  }
  width = static_cast<uint32_t>(video_width);
  height = static_cast<uint32_t>(video_height);
  if (!options.y4m_path.empty()) {
    uint32_t numerator = 0;
    uint32_t denominator = 0;
    // A header without a usable rate is written as 0:0.
    if (!decoder->GetFrameRate(numerator, denominator)) numerator = denominator = 0;
    if (!y4m.Open(options.y4m_path, width, height, numerator, denominator)) {
      std::fprintf(stderr, "kelmira-decode: %s: cannot be written\n", options.y4m_path.c_str());
      summary();
      return ExitDecodeError;
    }
  }

  int status = ExitDecoded;
  try {
    while (decoder->Step() && !write_failed) {
    }
  } catch (const char* message) {
    std::fprintf(stderr, "kelmira-decode: %s: %s\n", options.path.c_str(), message);
    status = ExitDecodeError;
  }
  decoder.reset();  // gives back the frames the source still holds, before the sink goes
  if (!y4m.Close() || write_failed) {
    std::fprintf(stderr, "kelmira-decode: %s: write error\n", options.y4m_path.c_str());
    status = ExitDecodeError;
  }
  std::fflush(stdout);
  summary();
  return status;
}

}  // namespace

}  // namespace kelmira

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = kelmira::CommandLineArguments(argc, argv);
  if (arguments.size() == 3 && arguments[1] == "--play") return kelmira::RunPlay(arguments[2]);
  kelmira::Options options;
  if (!kelmira::ParseOptions(arguments, options)) {
    kelmira::PrintUsage();
    return kelmira::ExitUsage;
  }
  if (!kelmira::SelectKernels(options.cpu)) {
    std::fprintf(stderr, "kelmira-decode: this CPU does not run the %s kernels\n",
                 kelmira::KernelCpuName(options.cpu));
    return kelmira::ExitUsage;
  }
  return kelmira::Decode(options);
}
