// Time to convert one 720 × 576 YV12 picture to RGB, as the GTK driver does for every
// overlay picture it paints, with each row loop this CPU runs; "ns/pixel" is the time per
// output pixel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "output/yuv_to_rgb.h"
#include "output/yuv_to_rgb_rows.h"

namespace kelmira {
namespace {

void ConvertPictureBench(benchmark::State& state, RowCpu cpu) {
  if (!RowCpuRuns(cpu)) {
    state.SkipWithError("this CPU does not run the row loop");
    return;
  }
  constexpr uint32_t Width = 720;
  constexpr uint32_t Height = 576;
  std::vector<uint8_t> yuv(Width * Height * 3 / 2);
  std::mt19937 random(1);
  for (uint8_t& b : yuv) b = static_cast<uint8_t>(random());
  std::vector<uint32_t> rgb(Width * Height);
  Yuv420View view;
  view.y = yuv.data();
  view.cr = yuv.data() + Width * Height;
  view.cb = view.cr + Width * Height / 4;
  view.width = Width;
  view.height = Height;
  view.luma_pitch = Width;
  view.chroma_pitch = Width / 2;
  for (auto _ : state) {
    ConvertYuv420ToRgbWith(cpu, view, rgb.data(), Width * 4);
    benchmark::DoNotOptimize(rgb.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["ns/pixel"] = benchmark::Counter(static_cast<double>(state.iterations()) * Width * Height,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(ConvertPictureBench, c, RowCpu::C)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ConvertPictureBench, sse2, RowCpu::Sse2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ConvertPictureBench, avx2, RowCpu::Avx2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelmira

BENCHMARK_MAIN();
