// The visible-picture copy on its own, per chroma format, at 720 × 576 into a pool frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "theora/picture_copy.h"

namespace {

void CopyPicture(benchmark::State& state) {
  const int width = 720, height = 576;
  const int shift_x = int(state.range(0)), shift_y = int(state.range(1));
  // Shifts 1, 1 give chroma planes of 360 × 288; 1, 0 gives 360 × 576, and 0, 0 the full 720 ×
  // 576.
  const int chroma_width = width >> shift_x, chroma_height = height >> shift_y;
  std::vector<uint8_t> y(size_t(width) * height, 90), u(size_t(chroma_width) * chroma_height, 100),
      v(u.size(), 140);
  yuv_buffer picture{width, height, width, chroma_width, chroma_height, chroma_width,
                     y.data(), u.data(), v.data()};
  // 414,720 × 3 / 2 = 622,080 bytes whatever the shifts.
  std::vector<uint8_t> frame(size_t(width) * height * 3 / 2);
  const kelmira::FrameTarget target{frame.data(), width, height, width};
  for (auto _ : state) {
    kelmira::CopyVisiblePicture(picture, {0, 0, width, height}, target);
    // Keeps the compiler from dropping the copy, whose output nothing else here reads.
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  // Counts the bytes of the target frame, not of the source planes, so the three formats' rates
  // share one scale.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(CopyPicture)->ArgNames({"shift_x", "shift_y"})->Args({1, 1})->Args({1, 0})->Args({0, 0});

}  // namespace

BENCHMARK_MAIN();
