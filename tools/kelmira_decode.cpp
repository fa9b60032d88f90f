// kelmira-decode: decodes a file the way the player does, without a window, and writes its
// pictures as YUV4MPEG2 or per-picture MD5 lines; or plays it in real time (--play).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/decode_thread.h"
#include "engine/source_failure.h"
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

// The exit statuses, as the usage tells them.
constexpr int ExitPlayed = 0;
constexpr int ExitFailed = 1;   // failed while playing or writing, or the machine failed
constexpr int ExitRefused = 2;  // the file or the arguments were refused

struct Options {
  std::string y4m_path;
  bool frame_md5 = false;
  bool quiet = false;
  bool play = false;
  bool help = false;
  KernelCpu cpu = BestKernelCpu();
  std::string path;
};

const char Usage[] =
    "usage: kelmira-decode [--y4m OUT] [--framemd5] [--quiet] [--cpu=c|sse2|avx2] FILE\n"
    "       kelmira-decode --play [--quiet] FILE\n"
    "       kelmira-decode --help\n"
    "Decodes FILE, an MPEG-1 system stream or an Ogg Theora file, to its end as the player\n"
    "does, and prints a summary line on stderr.\n"
    "  --y4m OUT      write the pictures to OUT as YUV4MPEG2\n"
    "  --framemd5     print a line a picture on stdout: index, time (100 ns), MD5 of Y, Cb, Cr\n"
    "  --quiet        print nothing but errors\n"
    "  --cpu=KIND     the decoder's kernels: c, sse2 or avx2 (default: the best this\n"
    "                 processor runs)\n"
    "  --play         play in real time on a memory display and print timing figures\n"
    "  -h, --help     print this and exit\n"
    "Exit status: 0 played to the end; 1 failed while playing or writing (a read error,\n"
    "out of memory, no thread: also while opening); 2 the file or the arguments were refused.\n";

// The processor feature a kernel table needs, as the processor's makers name it.
const char* KernelCpuFeature(KernelCpu cpu) {
  switch (cpu) {
    case KernelCpu::Sse2: return "SSE2";
    case KernelCpu::Avx2: return "AVX2";
    case KernelCpu::C: break;
  }
  return "C";
}

// Tells what is wrong with the arguments; false.
bool WrongArguments(const char* format, const std::string& what = std::string()) {
  std::fprintf(stderr, "kelmira-decode: ");
  std::fprintf(stderr, format, what.c_str());
  std::fprintf(stderr, "\nrun kelmira-decode --help for the usage\n");
  return false;
}

bool TakeCpu(const std::string& name, Options& options) {
  if (!ParseKernelCpu(name.c_str(), options.cpu)) return WrongArguments("--cpu takes c, sse2 or avx2");
  return true;
}

bool ParseOptions(const std::vector<std::string>& argv, Options& options) {
  const size_t argc = argv.size();
  for (size_t i = 1; i < argc; ++i) {
    const std::string& argument = argv[i];
    const bool has_next = i + 1 < argc;
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      return true;
    } else if (argument == "--y4m") {
      if (!has_next) return WrongArguments("--y4m takes a file to write");
      options.y4m_path = argv[++i];
    } else if (argument == "--framemd5") {
      options.frame_md5 = true;
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--play") {
      options.play = true;
    } else if (argument.rfind("--cpu=", 0) == 0) {
      if (!TakeCpu(argument.substr(6), options)) return false;
    } else if (argument == "--cpu") {
      if (!has_next) return WrongArguments("--cpu takes c, sse2 or avx2");
      if (!TakeCpu(argv[++i], options)) return false;
    } else if (!argument.empty() && argument[0] == '-' && argument != "-") {
      return WrongArguments("unknown option %s", argument);
    } else if (options.path.empty()) {
      options.path = argument;
    } else {
      return WrongArguments("one file at a time (%s is a second)", argument);
    }
  }
  if (options.path.empty()) return WrongArguments("no file given");
  if (options.play && (options.frame_md5 || !options.y4m_path.empty())) {
    return WrongArguments("--play writes no pictures: not with --y4m or --framemd5");
  }
  return true;
}

// Tells why `path` failed; the exit status that goes with it.
int Report(const std::string& path, const SourceFailure& failure) {
  std::fprintf(stderr, "kelmira-decode: %s: %s\n", path.c_str(),
               DescribeFailure(failure, PlayerSourcesText).text);
  return failure.MachineFault() ? ExitFailed : ExitRefused;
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
  // thread, so that the tool sees why the steps end.
  std::string why;
  const std::unique_ptr<ByteStream> stream = OpenFileStream(options.path, OpenMode::ForReading, &why);
  if (!stream) {
    SourceFailure failure;
    failure.kind = SourceFailure::Kind::CannotOpen;
    failure.text = why;
    return Report(options.path, failure);
  }
  auto decoder = std::make_unique<DecodeThread>(stream.get(), &sink, PlayerSources);
  int video_width = 0;
  int video_height = 0;
  if (!decoder->Prepare() || !decoder->GetVideoSize(video_width, video_height)) {
    return Report(options.path, decoder->Failure());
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
      return ExitFailed;
    }
  }

  int status = ExitPlayed;
  while (decoder->Step() && !write_failed) {
  }
  // The source's text, no memory (the consumer's own included) or a read error; a picture
  // that could not be written is told below.
  if (decoder->Failure().Failed()) {
    Report(options.path, decoder->Failure());
    status = ExitFailed;
  }
  decoder.reset();  // gives back the frames the source still holds, before the sink goes
  if (!y4m.Close() || write_failed) {
    std::fprintf(stderr, "kelmira-decode: %s: write error\n", options.y4m_path.c_str());
    status = ExitFailed;
  }
  std::fflush(stdout);
  if (!options.quiet) summary();
  return status;
}

}  // namespace

}  // namespace kelmira

namespace kelmira {
namespace {

int Run(int argc, char** argv) {
  const std::vector<std::string> arguments = CommandLineArguments(argc, argv);
  Options options;
  if (!ParseOptions(arguments, options)) return ExitRefused;
  if (options.help) {
    std::fputs(Usage, stdout);
    return std::fflush(stdout) == 0 ? ExitPlayed : ExitFailed;
  }
  if (!SelectKernels(options.cpu)) {
    std::fprintf(stderr, "kelmira-decode: this processor has no %s\n", KernelCpuFeature(options.cpu));
    return ExitRefused;
  }
  if (options.play) return RunPlay(options.path, options.quiet);
  return Decode(options);
}

}  // namespace
}  // namespace kelmira

int main(int argc, char** argv) {
  // Whatever runs out of memory outside the decoding (the arguments, the output) is told
  // as plainly.
  try {
    return kelmira::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kelmira-decode: out of memory\n");
    return kelmira::ExitFailed;
  }
}
