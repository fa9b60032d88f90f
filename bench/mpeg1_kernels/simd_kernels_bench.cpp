// The pixel kernels of every table this CPU runs, C++ against SSE2 against AVX2: time per
// block (8 × 8, or 16 × 16 for the skipped-macroblock sizes), on reference and output areas
// inside a picture-sized plane so that the pitches are the decoder's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "mpeg1/decoder_kernels.h"

namespace kelmira::test {
namespace {

constexpr ptrdiff_t Pitch = 720;

struct Planes {
  Planes() : reference(Pitch * 64), out(Pitch * 64) {
    std::mt19937 random(1);
    for (uint8_t& b : reference) b = static_cast<uint8_t>(random());
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    for (int16_t& v : residual) v = static_cast<int16_t>(static_cast<int>(random() % 201) - 100);
  }
  std::vector<uint8_t> reference;
  std::vector<uint8_t> out;
  int16_t residual[64];
  // A block position that moves along a row, so the sample alignment varies as in a picture.
  const uint8_t* Reference(size_t n) const { return reference.data() + Pitch * 8 + 3 + (n & 31) * 17; }
  uint8_t* Out(size_t n) { return out.data() + Pitch * 8 + (n & 31) * 16; }
};

void Register(KernelCpu cpu) {
  const DecoderKernels* k = &KernelsFor(cpu);
  const std::string suffix = std::string("/") + KernelCpuName(cpu);
  static const char* const case_names[4] = {"whole", "half_x", "half_y", "half_xy"};
  for (int s = 0; s < 2; ++s) {
    for (int c = 0; c < 4; ++c) {
      const std::string size = s == 0 ? "8x8/" : "16x16/";
      benchmark::RegisterBenchmark(("put/" + size + case_names[c] + suffix).c_str(),
                                   [k, s, c](benchmark::State& state) {
                                     Planes p;
                                     size_t n = 0;
                                     for (auto _ : state) {
                                       k->put[s][c](p.Out(n), Pitch, p.Reference(n), Pitch);
                                       ++n;
                                     }
                                     benchmark::DoNotOptimize(p.out.data());
                                   });
      benchmark::RegisterBenchmark(("average/" + size + case_names[c] + suffix).c_str(),
                                   [k, s, c](benchmark::State& state) {
                                     Planes p;
                                     size_t n = 0;
                                     for (auto _ : state) {
                                       k->average[s][c](p.Out(n), Pitch, p.Reference(n), Pitch);
                                       ++n;
                                     }
                                     benchmark::DoNotOptimize(p.out.data());
                                   });
    }
  }
  for (int c = 0; c < 4; ++c) {
    benchmark::RegisterBenchmark(("put_residual/8x8/" + std::string(case_names[c]) + suffix).c_str(),
                                 [k, c](benchmark::State& state) {
                                   Planes p;
                                   size_t n = 0;
                                   for (auto _ : state) {
                                     k->put_residual[c](p.Out(n), Pitch, p.Reference(n), Pitch, p.residual);
                                     ++n;
                                   }
                                   benchmark::DoNotOptimize(p.out.data());
                                 });
    benchmark::RegisterBenchmark(("average_residual/8x8/" + std::string(case_names[c]) + suffix).c_str(),
                                 [k, c](benchmark::State& state) {
                                   Planes p;
                                   size_t n = 0;
                                   for (auto _ : state) {
                                     k->average_residual[c](p.Out(n), Pitch, p.Reference(n), Pitch,
                                                            p.residual);
                                     ++n;
                                   }
                                   benchmark::DoNotOptimize(p.out.data());
                                 });
  }
  benchmark::RegisterBenchmark(("inverse_dct" + suffix).c_str(), [k](benchmark::State& state) {
    // Dense blocks of coded-range coefficients; the transform runs on a copy each time.
    std::mt19937 random(2);
    std::vector<int16_t> blocks(64 * 64);
    for (int16_t& v : blocks) v = static_cast<int16_t>(static_cast<int>(random() % 512) - 256);
    alignas(16) int16_t block[64];
    size_t n = 0;
    for (auto _ : state) {
      std::copy_n(blocks.data() + (n++ & 63) * 64, 64, block);
      k->inverse_dct(block);
      benchmark::DoNotOptimize(block);
    }
  });
  benchmark::RegisterBenchmark(("put_clamped/8x8" + suffix).c_str(), [k](benchmark::State& state) {
    Planes p;
    size_t n = 0;
    for (auto _ : state) {
      k->put_clamped(p.Out(n), Pitch, p.residual);
      ++n;
    }
    benchmark::DoNotOptimize(p.out.data());
  });
}

// Registered before BENCHMARK_MAIN's main runs, one set per table this CPU runs.
const bool registered = [] {
  for (const KernelCpu cpu : {KernelCpu::C, KernelCpu::Sse2, KernelCpu::Avx2}) {
    if (CpuRuns(cpu)) Register(cpu);
  }
  return true;
}();

}  // namespace
}  // namespace kelmira::test
