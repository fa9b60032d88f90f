// The kernel tables' first use from several threads at once, in a process of its own (the
// first use must be in the test) and small, so that the ThreadSanitizer build compiles only it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "mpeg1/decoder_kernels.h"

namespace kelmira::test {
namespace {

// The tables are built on their first use, which may come from several decoding threads at
// once (two players' decode threads, or a tool's): every thread must get the same finished
// table. Run alone in its own process (and under ThreadSanitizer), so the first use is here.
TEST(KernelTablesThreads, FirstUseFromSeveralThreadsGivesOneFinishedTable) {
  constexpr int Threads = 4;
  const std::vector<KernelCpu> cpus = {KernelCpu::C, KernelCpu::Sse2, KernelCpu::Avx2};
  std::vector<std::vector<const DecoderKernels*>> seen(Threads);
  std::vector<std::vector<int16_t>> results(Threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      for (const KernelCpu cpu : cpus) {
        seen[t].push_back(&KernelsFor(cpu));
        if (!CpuRuns(cpu)) continue;
        int16_t block[64] = {};
        block[0] = 400;
        block[9] = -37;
        block[63] = 5;
        KernelsFor(cpu).inverse_dct(block);
        results[t].insert(results[t].end(), block, block + 64);
      }
      seen[t].push_back(&SelectedKernels());
    });
  }
  for (std::thread& thread : threads) thread.join();

  int16_t expected[64] = {};
  expected[0] = 400;
  expected[9] = -37;
  expected[63] = 5;
  KernelsFor(KernelCpu::C).inverse_dct(expected);
  for (int t = 0; t < Threads; ++t) {
    EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
    ASSERT_FALSE(results[t].empty());
    for (size_t i = 0; i < results[t].size(); ++i) {
      ASSERT_EQ(results[t][i], expected[i % 64]) << "thread " << t << ", value " << i;
    }
  }
  EXPECT_EQ(seen[0].back(), &KernelsFor(BestKernelCpu()));
}

}  // namespace
}  // namespace kelmira::test
