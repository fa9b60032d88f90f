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

// Times `kernel(planes, n)` for the n-th block of a run along the planes.
template <class Kernel>
void RegisterOnPlanes(const std::string& name, Kernel kernel) {
  benchmark::RegisterBenchmark(name.c_str(), [kernel](benchmark::State& state) {
    Planes p;
    size_t n = 0;
    for (auto _ : state) kernel(p, n++);
    benchmark::DoNotOptimize(p.out.data());
  });
}

void Register(KernelCpu cpu) {
  const DecoderKernels* k = &KernelsFor(cpu);
  const std::string suffix = std::string("/") + KernelCpuName(cpu);
  static const char* const case_names[4] = {"whole", "half_x", "half_y", "half_xy"};
  for (int s = 0; s < 2; ++s) {
    const std::string size = s == 0 ? "8x8/" : "16x16/";
    for (int c = 0; c < 4; ++c) {
      RegisterOnPlanes("put/" + size + case_names[c] + suffix, [k, s, c](Planes& p, size_t n) {
        k->put[s][c](p.Out(n), Pitch, p.Reference(n), Pitch);
      });
      // Both directions of the same case, the second area eight rows below the first.
      RegisterOnPlanes("bidirectional/" + size + case_names[c] + suffix, [k, s, c](Planes& p, size_t n) {
        k->bidirectional[s][c][c](p.Out(n), Pitch, p.Reference(n), Pitch, p.Reference(n) + 8 * Pitch, Pitch);
      });
    }
  }
  RegisterOnPlanes("put_clamped/8x8" + suffix,
                   [k](Planes& p, size_t n) { k->put_clamped(p.Out(n), Pitch, p.residual); });
  benchmark::RegisterBenchmark(("copy_rows_uncached/1920x1088" + suffix).c_str(), [k](benchmark::State& state) {
    // A 1920 × 1088 luminance plane into a frame of the same size, 16 rows a call as the
    // decoder copies a macroblock row: the frame is far larger than the caches, as the
    // pool's frames are.
    constexpr uint32_t Width = 1920;
    constexpr uint32_t Rows = 1088;
    std::vector<uint8_t> from(size_t{Width} * Rows, 7);
    std::vector<uint8_t> to(size_t{Width} * Rows * 4);
    size_t n = 0;
    for (auto _ : state) {
      const size_t row = (n % (Rows / 16)) * 16;
      uint8_t* const out = to.data() + (n / (Rows / 16) % 4) * Width * Rows + row * Width;
      k->copy_rows_uncached(out, Width, from.data() + row * Width, Width, Width, 16);
      ++n;
      benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Width * 16);
  });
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
  benchmark::RegisterBenchmark(("inverse_dct_low" + suffix).c_str(), [k](benchmark::State& state) {
    // The same coefficients in rows 0-3 and columns 0-3 only.
    std::mt19937 random(2);
    std::vector<int16_t> blocks(64 * 64);
    for (size_t i = 0; i < blocks.size(); ++i) {
      blocks[i] = (i & 0x24) != 0 ? 0 : static_cast<int16_t>(static_cast<int>(random() % 512) - 256);
    }
    alignas(16) int16_t block[64];
    size_t n = 0;
    for (auto _ : state) {
      std::copy_n(blocks.data() + (n++ & 63) * 64, 64, block);
      k->inverse_dct_low(block);
      benchmark::DoNotOptimize(block);
    }
  });
  benchmark::RegisterBenchmark(("inverse_dct_single" + suffix).c_str(), [k](benchmark::State& state) {
    alignas(16) int16_t block[64] = {};
    int position = 0;
    for (auto _ : state) {
      position = (position + 7) & 63;
      std::fill_n(block, 64, 0);
      block[position] = 100;
      k->inverse_dct_single(block, position);
      benchmark::DoNotOptimize(block);
    }
  });
  // The fused transforms, on the same kinds of blocks, writing into the planes; the block
  // stays as it is, so no copy.
  static const char* const write_names[2] = {"store", "add"};
  for (const int write : {TransformStore, TransformAdd}) {
    const std::string name = std::string("/") + write_names[write] + suffix;
    for (const bool low : {false, true}) {
      std::mt19937 random(2);
      std::vector<int16_t> blocks(64 * 64);
      for (size_t i = 0; i < blocks.size(); ++i) {
        const bool zero = low && (i & 0x24) != 0;
        blocks[i] = zero ? 0 : static_cast<int16_t>(static_cast<int>(random() % 512) - 256);
      }
      const TransformKernel kernel = (low ? k->transform_low : k->transform)[write];
      RegisterOnPlanes((low ? "transform_low" : "transform") + name, [kernel, blocks](Planes& p, size_t n) {
        kernel(p.Out(n), Pitch, blocks.data() + (n & 63) * 64);
      });
    }
    // Blocks of one coefficient, at a position that moves on by 7 each time.
    std::vector<int16_t> singles(64 * 64);
    for (int b = 0; b < 64; ++b) singles[static_cast<size_t>(b * 64 + (b * 7 & 63))] = 100;
    const TransformSingleKernel single = k->transform_single[write];
    RegisterOnPlanes("transform_single" + name, [single, singles](Planes& p, size_t n) {
      const int b = static_cast<int>(n & 63);
      single(p.Out(n), Pitch, singles.data() + b * 64, b * 7 & 63);
    });
  }
  RegisterOnPlanes("add_constant/8x8" + suffix, [k](Planes& p, size_t n) {
    k->add_constant(p.Out(n), Pitch, static_cast<int32_t>(n % 61) - 30);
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
