/*
 * Builds the kernel tables and decides which one decoders get. Each richer table starts as a copy
 * of the one before it, so an entry that its init functions leave alone keeps the simpler kernel.
 * SelectedKernels returns the table SelectKernels stored in the shared atomic pointer or, while
 * that is null, the table of the best set CpuRuns accepts.
 */
#include "mpeg1/decoder_kernels.h"

#include <atomic>
#include <cstring>

#include "mpeg1/kernel_init.h"

namespace kelmira {
namespace {

struct KernelTables {
  DecoderKernels c{};
  DecoderKernels sse2{};
  DecoderKernels avx2{};
  KernelTables() {
    InitKernelsC(c);
#if defined(KELMIRA_X86_KERNELS)
    sse2 = c;
    InitKernelsSse2(sse2);
    InitInverseDctSse2(sse2);
    avx2 = sse2;
    InitKernelsAvx2(avx2);
    InitInverseDctAvx2(avx2);
#if defined(__x86_64__)
    // AVX2 does not imply BMI2, so the flag is probed on its own.
    avx2.block_reader_bmi2 = __builtin_cpu_supports("bmi2") != 0;
#endif
#endif
  }
};

const KernelTables& Tables() {
  static const KernelTables tables;  // built on first use; thread-safe initialisation
  return tables;
}

// Null until a tool selects a table; decoders then take the best one.
std::atomic<const DecoderKernels*> selected{nullptr};

}  // namespace

bool CpuRuns(KernelCpu cpu) {
  switch (cpu) {
    case KernelCpu::C:
      return true;
#if defined(KELMIRA_X86_KERNELS)
    case KernelCpu::Sse2:
      return __builtin_cpu_supports("sse2");
    case KernelCpu::Avx2:
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

KernelCpu BestKernelCpu() {
  if (CpuRuns(KernelCpu::Avx2)) return KernelCpu::Avx2;
  if (CpuRuns(KernelCpu::Sse2)) return KernelCpu::Sse2;
  return KernelCpu::C;
}

// Does not ask CpuRuns: in a build without KELMIRA_X86_KERNELS the SSE2 and AVX2 tables hold only
// null pointers.
const DecoderKernels& KernelsFor(KernelCpu cpu) {
  const KernelTables& t = Tables();
  switch (cpu) {
    case KernelCpu::Sse2: return t.sse2;
    case KernelCpu::Avx2: return t.avx2;
    default: return t.c;
  }
}

bool SelectKernels(KernelCpu cpu) {
  if (!CpuRuns(cpu)) return false;
  // The stored pointer stays valid because it points into the static tables.
  selected.store(&KernelsFor(cpu), std::memory_order_release);
  return true;
}

const DecoderKernels& SelectedKernels() {
  const DecoderKernels* const chosen = selected.load(std::memory_order_acquire);
  return chosen != nullptr ? *chosen : KernelsFor(BestKernelCpu());
}

const char* KernelCpuName(KernelCpu cpu) {
  switch (cpu) {
    case KernelCpu::Sse2: return "sse2";
    case KernelCpu::Avx2: return "avx2";
    default: return "c";
  }
}

// The match is exact and case-sensitive; on false, `cpu` keeps its old value.
bool ParseKernelCpu(const char* name, KernelCpu& cpu) {
  for (const KernelCpu candidate : {KernelCpu::C, KernelCpu::Sse2, KernelCpu::Avx2}) {
    if (std::strcmp(name, KernelCpuName(candidate)) == 0) {
      cpu = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace kelmira
