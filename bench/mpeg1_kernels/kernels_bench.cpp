// The decoder's hottest kernels. The coefficient benchmarks replay every block of a real
// clip from a buffer that holds its whole video stream, so no refill takes part.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>

#include "mpeg1/inverse_dct.h"
#include "mpeg1/vlc_tables.h"
#include "tests/mpeg1_kernels/clip_walker.h"
#include "tests/mpeg1_kernels/kernel_rig.h"

namespace kelmira::test {
namespace {

using Block = std::array<int16_t, 64>;

std::vector<Block> RandomBlocks(int nonzero, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Block> blocks(256);
  for (Block& b : blocks) {
    b.fill(0);
    for (int k = 0; k < nonzero; ++k) {
      // Low frequencies first, as the zig-zag scan fills them.
      const int position = nonzero == 64 ? k : zigzag[random() % 10];
      b[position] = static_cast<int16_t>(static_cast<int>(random() % 512) - 256);
    }
  }
  return blocks;
}

void IdctFullBench(benchmark::State& state) {
  const std::vector<Block> blocks = RandomBlocks(static_cast<int>(state.range(0)), 1);
  size_t n = 0;
  for (auto _ : state) {
    Block b = blocks[n++ & 255];
    InverseDct::IdctFull(b.data());
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(IdctFullBench)->Arg(64)->Arg(4)->ArgName("nonzero");

void IdctSingleBench(benchmark::State& state) {
  const int position = static_cast<int>(state.range(0));
  Block b{};
  for (auto _ : state) {
    b[position] = 100;
    InverseDct::IdctSingle(b.data(), position);
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(IdctSingleBench)->Arg(0)->Arg(9)->ArgName("position");

// The clip's video stream in a decoder whose buffer holds all of it, and its blocks.
struct ClipBlocks {
  explicit ClipBlocks(const std::string& name)
      : video(ExtractVideo(ReadFile(std::string(KELMIRA_CLIPS) + "/" + name))),
        rig(video, static_cast<uint32_t>(video.size()) + 4096) {
    WalkClip(video, &starts);
    rig.Reader().ShowBits(1);  // the one fill: buffer words are now stream words
  }
  void Seek(int64_t bit) {
    BitReader& r = rig.Reader();
    r.cursor = rig.Context().bit_buffer.get() + bit / 32;
    r.bit_offset = static_cast<int32_t>(bit % 32);
    r.word = *r.cursor << r.bit_offset;
    r.words_left = 1 << 30;  // the data and zeroed spare words lie ahead; never refill
  }
  std::vector<uint8_t> video;
  DecoderRig rig;
  std::vector<BlockStart> starts;
};

void DecodeRunLevelBench(benchmark::State& state, const char* clip) {
  ClipBlocks c(clip);
  if (c.starts.empty()) {
    state.SkipWithError("clip missing");
    return;
  }
  BitReader& reader = c.rig.Reader();
  int64_t codes = 0;
  for (auto _ : state) {
    for (const BlockStart& s : c.starts) {
      c.Seek(s.coefficient_bit);
      int32_t run, level;
      int i = s.intra ? 0 : -1;
      const uint16_t* table = s.intra ? coeff_next_table : coeff_first_table;
      for (;;) {
        DecodeRunLevel(reader, table, run, level);
        if (run >= RunEndOfBlock) break;
        ++codes;
        i += run + 1;
        if (i > 63) break;
        table = coeff_next_table;
        benchmark::DoNotOptimize(level);
      }
    }
  }
  state.SetItemsProcessed(codes);
  state.counters["blocks"] = static_cast<double>(c.starts.size());
}
BENCHMARK_CAPTURE(DecodeRunLevelBench, ibp_352x240, "ibp_352x240.mpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeRunLevelBench, intra_only_320x240, "intra_only_320x240.mpg")->Unit(benchmark::kMillisecond);

// Whole blocks: DC, coefficients, dequantisation and the inverse transform.
void DecodeBlockBench(benchmark::State& state, const char* clip) {
  ClipBlocks c(clip);
  if (c.starts.empty()) {
    state.SkipWithError("clip missing");
    return;
  }
  DecoderContext& d = c.rig.Context();
  d.slice.quantizer_scale = 8;
  for (auto _ : state) {
    for (const BlockStart& s : c.starts) {
      c.Seek(s.block_bit);
      d.macroblock.intra = s.intra;
      d.block_decoder.DecodeBlock(s.index);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.starts.size()));
}
BENCHMARK_CAPTURE(DecodeBlockBench, ibp_352x240, "ibp_352x240.mpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeBlockBench, intra_only_320x240, "intra_only_320x240.mpg")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelmira::test

BENCHMARK_MAIN();
