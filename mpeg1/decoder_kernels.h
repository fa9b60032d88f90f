// The decoder's pixel kernels as a table of function pointers, one table per instruction set.
// The plain C++ entries are the reference; an init function fills them first and then
// replaces the entries that the instruction set runs faster, each giving the C++ output bit
// for bit. Callers reach the kernels only through a table, so a test or a command-line option
// can pick the C++ table and compare.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmira {

// Instruction sets with their own kernels, in increasing order.
enum class KernelCpu { C, Sse2, Avx2 };

// Prediction of a size × size area (8 or 16) from the reference samples at `reference`:
// case 0 copies, 1 averages each sample with its right neighbour, 2 with the one below,
// both (a + b + 1) >> 1, and 3 averages the four samples (a + b + c + d + 2) >> 2. Reads
// (size + 1) × (size + 1) samples at most, writes exactly size rows of size bytes at `out`.
// Pointers and pitches need no alignment.
using PredictKernel = void (*)(uint8_t* out, ptrdiff_t out_pitch, const uint8_t* reference,
                               ptrdiff_t reference_pitch);
// A two-direction prediction: writes (p + q + 1) >> 1 of the first area's prediction p and
// the second's q, each of its own sub-sample case, in one pass over the output.
using BidirectionalKernel = void (*)(uint8_t* out, ptrdiff_t out_pitch, const uint8_t* first,
                                     ptrdiff_t first_pitch, const uint8_t* second,
                                     ptrdiff_t second_pitch);
// Stores 64 values in raster order as 8 × 8 samples clamped to 0..255; and adds them to the
// 8 × 8 samples at `out`, clamping the sums.
using PutClampedKernel = void (*)(uint8_t* out, ptrdiff_t out_pitch, const int16_t* values);
// The inverse DCT of 64 coefficients in raster order, in place (inverse_dct.h gives the
// arithmetic); the same for a block whose non-zero coefficients all lie in rows 0-3 and
// columns 0-3 (inverse_dct_low), and for one whose only non-zero coefficient is at
// `position`.
// Copies `rows` rows of `width` bytes from `from` to `out`, for an output nobody reads soon
// (a picture's frame): the SIMD tables write it past the caches, and those writes are
// ordered before the return like any others. Pointers and pitches need no alignment.
using CopyRowsKernel = void (*)(uint8_t* out, ptrdiff_t out_pitch, const uint8_t* from,
                                ptrdiff_t from_pitch, uint32_t width, uint32_t rows);
using InverseDctKernel = void (*)(int16_t* block);
using InverseDctSingleKernel = void (*)(int16_t* block, int position);
// The inverse DCT of the 64 coefficients at `block` written straight to the 8 × 8 samples
// at `out`, which is put_clamped or add_residual of what inverse_dct would leave, without
// the 64 values in between; the block is only read. The low and single forms take the
// blocks inverse_dct_low and inverse_dct_single take.
using TransformKernel = void (*)(uint8_t* out, ptrdiff_t out_pitch, const int16_t* block);
using TransformSingleKernel = void (*)(uint8_t* out, ptrdiff_t out_pitch, const int16_t* block,
                                       int position);
// Adds `value` (-256..255) to each of the 8 × 8 samples at `out`, clamping the sums: the
// transform of a block coded only in its DC term, whose 64 outputs are one value.
using AddConstantKernel = void (*)(uint8_t* out, ptrdiff_t out_pitch, int32_t value);

// How a fused transform writes its samples: the index of its kernel arrays.
enum TransformWrite { TransformStore = 0, TransformAdd = 1 };

// Sub-sample case of a prediction from its half flags (0 or 1 each).
constexpr int SubSampleCase(int32_t half_x, int32_t half_y) { return half_x + 2 * half_y; }

struct DecoderKernels {
  // [0] 8 × 8, [1] 16 × 16; by sub-sample case.
  PredictKernel put[2][4];
  // By size as above, then the first and the second area's sub-sample case.
  BidirectionalKernel bidirectional[2][4][4];
  PutClampedKernel put_clamped;
  PutClampedKernel add_residual;
  CopyRowsKernel copy_rows_uncached;
  InverseDctKernel inverse_dct;
  InverseDctKernel inverse_dct_low;
  InverseDctSingleKernel inverse_dct_single;
  // By TransformWrite: stored clamped (intra) or added to the prediction at `out`.
  TransformKernel transform[2];
  TransformKernel transform_low[2];
  TransformSingleKernel transform_single[2];
  AddConstantKernel add_constant;
  // Whether the block decoder's register-held bits shift with BMI2's instructions (x86-64;
  // the AVX2 table, on a processor that has them).
  bool block_reader_bmi2;
};

// Any thread. Whether this CPU runs the kernels of `cpu` (KernelCpu::C always).
bool CpuRuns(KernelCpu cpu);
// Any thread. The best instruction set this CPU runs.
KernelCpu BestKernelCpu();
// Any thread; never blocks after the first call of each `cpu`. The table of `cpu`, which
// must be one CpuRuns accepts. Tables live for the whole process.
const DecoderKernels& KernelsFor(KernelCpu cpu);

// The table new decoders use: BestKernelCpu()'s unless a tool chose another at start-up.
// SelectKernels is called before any decoder exists (kelmira-decode's --cpu); a cpu this
// CPU does not run gives false and changes nothing.
bool SelectKernels(KernelCpu cpu);
const DecoderKernels& SelectedKernels();

// "c", "sse2", "avx2".
const char* KernelCpuName(KernelCpu cpu);
// Parses one of those names; false for anything else.
bool ParseKernelCpu(const char* name, KernelCpu& cpu);

}  // namespace kelmira
