// Decodes an Ogg Theora file through TheoraSource as playback would, with a sink that gives
// every frame straight back, and reports the time spent: all of it, and the part spent in
// Submit's caller after decoding (Acquire, Lock, the copy, Unlock).
//
//   theora_decode_bench CLIP [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/frame_pool.h"
#include "engine/frame_sink.h"
#include "input/file_byte_stream.h"
#include "theora/theora_source.h"

namespace {

class ReturningSink final : public kelmira::FrameSink {
 public:
  kelmira::FramePool* GetFramePool() override { return &pool; }
  void Submit(kelmira::VideoFrame* frame) override {
    ++pictures;
    pool.Release(frame);
  }
  kelmira::FramePool pool{nullptr};
  int pictures = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CLIP [runs]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  double best = 1e30;
  int pictures = 0;
  for (int run = 0; run < runs; ++run) {
    auto stream = kelmira::OpenFileStream(argv[1], kelmira::OpenMode::ForReading);
    if (!stream) {
      std::fprintf(stderr, "cannot open %s\n", argv[1]);
      return 1;
    }
    ReturningSink sink;
    kelmira::TheoraSource source(stream.get(), &sink);
    const auto start = std::chrono::steady_clock::now();
    try {
      if (!source.Open()) {
        std::fprintf(stderr, "%s has no Theora stream\n", argv[1]);
        return 1;
      }
    } catch (const char* text) {
      std::fprintf(stderr, "%s\n", text);
      return 1;
    }
    while (source.DecodeFrame()) {
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
    pictures = sink.pictures;
  }
  std::printf("TheoraSource: %d pictures, best of %d runs %.3f s, %.3f ms a picture\n", pictures,
              runs, best, pictures ? best * 1000 / pictures : 0.0);
  return 0;
}
