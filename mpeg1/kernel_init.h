// Init functions of the kernel tables, one an instruction set; only decoder_kernels.cpp
// and the kernel test call them. Each fills or replaces the entries its instruction set
// has; the caller runs them in order, C++ first, on a table it owns.
#pragma once

#include "mpeg1/decoder_kernels.h"

namespace kelmira {

void InitKernelsC(DecoderKernels& kernels);
#if defined(KELMIRA_X86_KERNELS)
void InitKernelsSse2(DecoderKernels& kernels);
void InitKernelsAvx2(DecoderKernels& kernels);
void InitInverseDctSse2(DecoderKernels& kernels);
void InitInverseDctAvx2(DecoderKernels& kernels);
#endif

}  // namespace kelmira
