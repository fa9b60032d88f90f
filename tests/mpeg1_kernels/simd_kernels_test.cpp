// Every SIMD kernel against the C++ one, in the manner of a checkasm: the same random and
// extreme inputs, every sub-sample case, every output and reference alignment within 16
// bytes, several pitches, guard bytes around the output that must stay untouched, and
// reference areas allocated to their last byte so that a sanitizer build catches a read
// past them. Also the C++ kernels' own arithmetic on worked values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mpeg1/decoder_kernels.h"
#include "mpeg1/inverse_dct_constants.h"
#include "output/yuv_to_rgb_rows.h"

namespace kelmira::test {
namespace {

enum class Bytes { Random, Zero, Max, Checker, Low };
constexpr Bytes AllBytes[] = {Bytes::Random, Bytes::Zero, Bytes::Max, Bytes::Checker, Bytes::Low};

enum class Values { Residual, Full, Max, Min, Zero, Pixels };
constexpr Values AllValues[] = {Values::Residual, Values::Full, Values::Max,
                                Values::Min,      Values::Zero, Values::Pixels};

void Fill(uint8_t* p, size_t n, Bytes kind, std::mt19937& random) {
  uint32_t bits = 0;
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case Bytes::Random:  // four bytes a draw
        if (i % 4 == 0) bits = static_cast<uint32_t>(random());
        p[i] = static_cast<uint8_t>(bits >> (8 * (i % 4)));
        break;
      case Bytes::Zero: p[i] = 0; break;
      case Bytes::Max: p[i] = 255; break;
      case Bytes::Checker: p[i] = (i ^ (i >> 3)) & 1 ? 255 : 0; break;
      case Bytes::Low: p[i] = static_cast<uint8_t>(random() % 4); break;  // many rounding ties
    }
  }
}

void Fill(int16_t* v, int n, Values kind, std::mt19937& random) {
  for (int i = 0; i < n; ++i) {
    switch (kind) {
      case Values::Residual: v[i] = static_cast<int16_t>(static_cast<int>(random() % 601) - 300); break;
      case Values::Full: v[i] = static_cast<int16_t>(random()); break;
      case Values::Max: v[i] = 32767; break;
      case Values::Min: v[i] = -32768; break;
      case Values::Zero: v[i] = 0; break;
      case Values::Pixels: v[i] = static_cast<int16_t>(static_cast<int>(random() % 320) - 32); break;
    }
  }
}

// A size × size output area inside a buffer of guard bytes: rows above and below, and at
// least 16 columns on either side of every row.
class GuardedArea {
 public:
  static constexpr int GuardRows = 2;
  GuardedArea(int size, int offset, ptrdiff_t extra_pitch, std::mt19937& random)
      : size_(size), offset_(16 + offset), pitch_(size + 48 + extra_pitch),
        bytes_(static_cast<size_t>(pitch_) * (size + 2 * GuardRows)) {
    Fill(bytes_.data(), bytes_.size(), Bytes::Random, random);
    initial_ = bytes_;
  }
  uint8_t* Area() { return bytes_.data() + GuardRows * pitch_ + offset_; }
  ptrdiff_t Pitch() const { return pitch_; }
  const std::vector<uint8_t>& Contents() const { return bytes_; }
  // Bytes outside the area that differ from what they held at the start.
  int ChangedGuards() const {
    int changed = 0;
    for (size_t i = 0; i < bytes_.size(); ++i) {
      if (bytes_[i] == initial_[i]) continue;
      const ptrdiff_t row = static_cast<ptrdiff_t>(i) / pitch_ - GuardRows;
      const ptrdiff_t column = static_cast<ptrdiff_t>(i) % pitch_ - offset_;
      const bool inside = row >= 0 && row < size_ && column >= 0 && column < size_;
      if (!inside) ++changed;
    }
    return changed;
  }

 private:
  int size_;
  ptrdiff_t offset_;
  ptrdiff_t pitch_;
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> initial_;
};

// The reference samples a prediction may read, `offset` bytes into an allocation that ends
// with the area's last sample.
struct ReferenceArea {
  ReferenceArea(int width, int height, ptrdiff_t pitch, int offset, Bytes kind, std::mt19937& random)
      : pitch(pitch), bytes(offset + static_cast<size_t>(pitch) * (height - 1) + width) {
    Fill(bytes.data(), bytes.size(), kind, random);
    start = bytes.data() + offset;
  }
  ptrdiff_t pitch;
  std::vector<uint8_t> bytes;
  const uint8_t* start = nullptr;
};

// The SIMD tables this machine can run; the C++ table is the reference for each.
std::vector<KernelCpu> SimdCpus() {
  std::vector<KernelCpu> cpus;
  for (const KernelCpu cpu : {KernelCpu::Sse2, KernelCpu::Avx2}) {
    if (CpuRuns(cpu)) cpus.push_back(cpu);
  }
  return cpus;
}

// One trial's layout: alignments of output and reference, and pitches, cycled so that every
// alignment pair meets every fill.
struct Layout {
  int out_offset;
  int reference_offset;
  ptrdiff_t extra_pitch;
  Bytes reference_fill;
  Values residual_fill;
};

std::vector<Layout> Layouts() {
  std::vector<Layout> layouts;
  int n = 0;
  for (int out_offset = 0; out_offset < 16; ++out_offset) {
    for (int reference_offset = 0; reference_offset < 16; ++reference_offset, ++n) {
      layouts.push_back({out_offset, reference_offset, static_cast<ptrdiff_t>(n % 3) * 23,
                         AllBytes[n % 5], AllValues[n % 6]});
    }
  }
  return layouts;
}

std::string Describe(KernelCpu cpu, const char* kernel, int size, int sub_case, const Layout& l,
                     int second_case = -1) {
  return std::string(KernelCpuName(cpu)) + " " + kernel + " size " + std::to_string(size) +
         " case " + std::to_string(sub_case) +
         (second_case < 0 ? "" : " second case " + std::to_string(second_case)) + " out offset " + std::to_string(l.out_offset) +
         " reference offset " + std::to_string(l.reference_offset) + " extra pitch " +
         std::to_string(l.extra_pitch);
}

enum class Kind { Put, Bidirectional };

// The reference area of a `size` prediction of `sub_case`: tight pitch, or rows with room
// between them.
ReferenceArea PredictionReference(int size, int sub_case, const Layout& l, int offset, Bytes fill,
                                  std::mt19937& random) {
  const int width = size + (sub_case & 1);
  const int height = size + (sub_case >> 1);
  const ptrdiff_t pitch = l.extra_pitch == 0 ? width : width + l.extra_pitch + 7;
  return ReferenceArea(width, height, pitch, offset, fill, random);
}

// Runs one prediction kernel of `cpu` and of C++ on the same inputs; returns an empty string
// when both outputs, guards included, agree and no guard changed. A bidirectional kernel
// takes `sub_case` for its first area and `second_case` for its second, which lies at
// another alignment, pitch and fill.
std::string CheckPrediction(KernelCpu cpu, Kind kind, int size, int sub_case, int second_case,
                            const Layout& l, std::mt19937& random) {
  const DecoderKernels& c = KernelsFor(KernelCpu::C);
  const DecoderKernels& simd = KernelsFor(cpu);
  const ReferenceArea reference =
      PredictionReference(size, sub_case, l, l.reference_offset, l.reference_fill, random);
  const Layout other{l.out_offset, 0, (l.extra_pitch + 23) % 69, Bytes::Random, Values::Zero};
  const ReferenceArea second = PredictionReference(
      size, second_case, other, (l.reference_offset * 7 + 3) % 16,
      AllBytes[(static_cast<int>(l.reference_fill) + sub_case + second_case) % 5], random);
  std::mt19937 same_guards(random());
  std::mt19937 same_guards_copy = same_guards;
  GuardedArea expected(size, l.out_offset, l.extra_pitch, same_guards);
  GuardedArea got(size, l.out_offset, l.extra_pitch, same_guards_copy);
  const int s = size == 8 ? 0 : 1;
  const char* name = "";
  switch (kind) {
    case Kind::Put:
      name = "put";
      c.put[s][sub_case](expected.Area(), expected.Pitch(), reference.start, reference.pitch);
      simd.put[s][sub_case](got.Area(), got.Pitch(), reference.start, reference.pitch);
      break;
    case Kind::Bidirectional:
      name = "bidirectional";
      c.bidirectional[s][sub_case][second_case](expected.Area(), expected.Pitch(), reference.start,
                                                reference.pitch, second.start, second.pitch);
      simd.bidirectional[s][sub_case][second_case](got.Area(), got.Pitch(), reference.start,
                                                   reference.pitch, second.start, second.pitch);
      break;
  }
  const int shown_second = kind == Kind::Bidirectional ? second_case : -1;
  if (got.ChangedGuards() != 0) {
    return Describe(cpu, name, size, sub_case, l, shown_second) + ": wrote " +
           std::to_string(got.ChangedGuards()) + " guard bytes";
  }
  if (expected.ChangedGuards() != 0) {
    return Describe(KernelCpu::C, name, size, sub_case, l, shown_second) + ": wrote guards";
  }
  if (got.Contents() != expected.Contents()) {
    return Describe(cpu, name, size, sub_case, l, shown_second) + ": output differs";
  }
  return "";
}

TEST(SimdKernels, PredictionsEqualTheReference) {
  if (SimdCpus().empty()) GTEST_SKIP() << "this CPU runs no SIMD kernels";
  std::mt19937 random(11172);
  const std::vector<Layout> layouts = Layouts();
  struct Entry {
    Kind kind;
    int size;
  };
  const Entry entries[] = {{Kind::Put, 8}, {Kind::Put, 16}, {Kind::Bidirectional, 8}, {Kind::Bidirectional, 16}};
  for (const KernelCpu cpu : SimdCpus()) {
    for (const Entry& e : entries) {
      const int second_cases = e.kind == Kind::Bidirectional ? 4 : 1;
      for (int sub_case = 0; sub_case < 4; ++sub_case) {
        for (int second_case = 0; second_case < second_cases; ++second_case) {
          // The first difference of each kernel is enough to locate it. The 16 bidirectional
          // pairs of a size take a quarter of the layouts each, every output alignment still
          // against four reference ones.
          for (size_t n = 0; n < layouts.size(); ++n) {
            if (second_cases > 1 && (n + static_cast<size_t>(sub_case + second_case)) % 4 != 0) continue;
            const std::string fault =
                CheckPrediction(cpu, e.kind, e.size, sub_case, second_case, layouts[n], random);
            if (!fault.empty()) {
              ADD_FAILURE() << fault;
              break;
            }
          }
        }
      }
    }
  }
}

// The kernels that take 64 values and an output block: the intra clamp (which ignores what
// the block held) and the residual add (which reads it).
TEST(SimdKernels, ValueKernelsEqualTheReference) {
  if (SimdCpus().empty()) GTEST_SKIP() << "this CPU runs no SIMD kernels";
  std::mt19937 random(1180);
  const struct {
    const char* name;
    PutClampedKernel DecoderKernels::*kernel;
  } kernels[] = {{"put_clamped", &DecoderKernels::put_clamped},
                 {"add_residual", &DecoderKernels::add_residual}};
  const DecoderKernels& c = KernelsFor(KernelCpu::C);
  for (const KernelCpu cpu : SimdCpus()) {
    for (const auto& k : kernels) {
      for (const Layout& l : Layouts()) {
        SCOPED_TRACE(Describe(cpu, k.name, 8, 0, l));
        int16_t values[64];
        Fill(values, 64, l.residual_fill, random);
        std::mt19937 same_guards(random());
        std::mt19937 same_guards_copy = same_guards;
        GuardedArea expected(8, l.out_offset, l.extra_pitch, same_guards);
        GuardedArea got(8, l.out_offset, l.extra_pitch, same_guards_copy);
        (c.*k.kernel)(expected.Area(), expected.Pitch(), values);
        (KernelsFor(cpu).*k.kernel)(got.Area(), got.Pitch(), values);
        ASSERT_EQ(got.ChangedGuards(), 0);
        ASSERT_EQ(got.Contents(), expected.Contents());
      }
    }
  }
}

// The copy of a picture's rows into its frame, every table's (the C++ one included): widths
// around the 16-byte stores and a frame's, every output alignment within 16 bytes against
// several source ones, the source allocated to its last byte, and guard bytes around and
// between the output rows that must stay untouched.
TEST(SimdKernels, UncachedRowCopyEqualsTheSource) {
  std::mt19937 random(1088);
  std::vector<KernelCpu> cpus = SimdCpus();
  cpus.insert(cpus.begin(), KernelCpu::C);
  constexpr int GuardBytes = 19;
  for (const KernelCpu cpu : cpus) {
    for (const uint32_t width : {1u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 63u, 360u, 1920u}) {
      for (const uint32_t rows : {1u, 3u}) {
        for (int out_offset = 0; out_offset < 16; ++out_offset) {
          const int from_offset = (out_offset * 7) % 16;
          SCOPED_TRACE(std::string(KernelCpuName(cpu)) + " width " + std::to_string(width) + " rows " +
                       std::to_string(rows) + " out offset " + std::to_string(out_offset) +
                       " from offset " + std::to_string(from_offset));
          const ptrdiff_t from_pitch = width + (out_offset % 3) * 5;
          const ptrdiff_t out_pitch = width + 2 * GuardBytes + (out_offset % 4);
          const ReferenceArea from(static_cast<int>(width), static_cast<int>(rows), from_pitch,
                                   from_offset, AllBytes[out_offset % 5], random);
          // The output area starts `out_offset` bytes past a 16-byte boundary.
          std::vector<uint8_t> storage(16 + out_pitch * (rows + 2) + 16);
          Fill(storage.data(), storage.size(), Bytes::Random, random);
          uint8_t* out = storage.data() + out_pitch + GuardBytes;
          out += (out_offset - static_cast<int>(reinterpret_cast<uintptr_t>(out) % 16) + 16) % 16;
          ASSERT_EQ(reinterpret_cast<uintptr_t>(out) % 16, static_cast<uintptr_t>(out_offset));
          std::vector<uint8_t> expected = storage;
          const ptrdiff_t at = out - storage.data();
          for (uint32_t y = 0; y < rows; ++y) {
            std::copy_n(from.start + y * from_pitch, width, expected.begin() + at + y * out_pitch);
          }
          KernelsFor(cpu).copy_rows_uncached(out, out_pitch, from.start, from_pitch, width, rows);
          ASSERT_EQ(storage, expected);
        }
      }
    }
  }
}

// Blocks of coefficients for the inverse DCT: random over the coded range and over all of
// i16, sparse ones as pictures code them, every single position at the extremes, and
// constant extremes.
// The first RandomTransformInputs blocks are the random ones.
constexpr size_t RandomTransformInputs = 1500;
std::vector<std::vector<int16_t>> TransformInputs(std::mt19937& random) {
  std::vector<std::vector<int16_t>> blocks;
  auto block = [&](auto value) {
    std::vector<int16_t> b(64);
    for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(value(i));
    blocks.push_back(b);
  };
  for (size_t n = 0; n < RandomTransformInputs / 3; ++n) {
    block([&](int) { return static_cast<int>(random() % 4096) - 2048; });
    block([&](int) { return static_cast<int>(random()); });
    block([&](int i) { return i < 10 && random() % 2 ? static_cast<int>(random() % 600) - 300 : 0; });
  }
  for (int position = 0; position < 64; ++position) {
    for (const int value : {2047, -2048, 32767, -32768, 1, -1}) {
      block([&](int i) { return i == position ? value : 0; });
    }
  }
  for (const int value : {32767, -32768, 2047, -2048, 0}) block([&](int) { return value; });
  block([&](int i) { return (i ^ (i >> 3)) & 1 ? 32767 : -32768; });
  return blocks;
}

TEST(SimdKernels, InverseDctEqualsTheReference) {
  if (SimdCpus().empty()) GTEST_SKIP() << "this CPU runs no SIMD kernels";
  std::mt19937 random(1990);
  const std::vector<std::vector<int16_t>> inputs = TransformInputs(random);
  constexpr int Guard = 16;
  for (const KernelCpu cpu : SimdCpus()) {
    for (size_t n = 0; n < inputs.size(); ++n) {
      // Every 2-byte alignment within 16 bytes, guard values on both sides.
      const int offset = static_cast<int>(n % 8);
      std::vector<int16_t> expected(Guard + offset + 64 + Guard);
      for (int16_t& v : expected) v = static_cast<int16_t>(random());
      std::copy(inputs[n].begin(), inputs[n].end(), expected.begin() + Guard + offset);
      std::vector<int16_t> got = expected;
      const std::vector<int16_t> before = expected;
      KernelsFor(KernelCpu::C).inverse_dct(expected.data() + Guard + offset);
      KernelsFor(cpu).inverse_dct(got.data() + Guard + offset);
      for (size_t i = 0; i < got.size(); ++i) {
        const bool inside = i >= static_cast<size_t>(Guard + offset) && i < static_cast<size_t>(Guard + offset + 64);
        if (!inside) {
          ASSERT_EQ(got[i], before[i]) << KernelCpuName(cpu) << " wrote guard " << i;
        }
      }
      ASSERT_EQ(got, expected) << KernelCpuName(cpu) << " block " << n;
    }
  }
}

// The transform of a block coded only in rows 0-3 and columns 0-3, every table's (the C++
// one included) against the C++ full transform: the transform tables' blocks with the other
// positions cleared, guard values on both sides.
TEST(SimdKernels, LowQuadrantInverseDctEqualsTheFullTransform) {
  std::mt19937 random(44);
  std::vector<std::vector<int16_t>> inputs = TransformInputs(random);
  for (auto& block : inputs) {
    for (int i = 0; i < 64; ++i) {
      if ((i & 0x24) != 0) block[i] = 0;
    }
  }
  constexpr int Guard = 16;
  std::vector<KernelCpu> cpus = SimdCpus();
  cpus.insert(cpus.begin(), KernelCpu::C);
  for (const KernelCpu cpu : cpus) {
    for (size_t n = 0; n < inputs.size(); ++n) {
      const int offset = static_cast<int>(n % 8);
      std::vector<int16_t> expected(Guard + offset + 64 + Guard);
      for (int16_t& v : expected) v = static_cast<int16_t>(random());
      std::copy(inputs[n].begin(), inputs[n].end(), expected.begin() + Guard + offset);
      std::vector<int16_t> got = expected;
      KernelsFor(KernelCpu::C).inverse_dct(expected.data() + Guard + offset);
      KernelsFor(cpu).inverse_dct_low(got.data() + Guard + offset);
      ASSERT_EQ(got, expected) << KernelCpuName(cpu) << " block " << n;  // guards included
    }
  }
}

TEST(SimdKernels, SingleCoefficientInverseDctEqualsTheReference) {
  if (SimdCpus().empty()) GTEST_SKIP() << "this CPU runs no SIMD kernels";
  std::mt19937 random(64);
  constexpr int Guard = 16;
  for (const KernelCpu cpu : SimdCpus()) {
    for (int position = 0; position < 64; ++position) {
      std::vector<int> values = {1, -1, 2, -2, 8, 100, -100, 2047, -2048, 32767, -32768};
      for (int n = 0; n < 20; ++n) values.push_back(static_cast<int16_t>(random()));
      for (size_t n = 0; n < values.size(); ++n) {
        const int offset = static_cast<int>(n % 8);
        std::vector<int16_t> expected(Guard + offset + 64 + Guard);
        for (int16_t& v : expected) v = static_cast<int16_t>(random());
        int16_t* const block = expected.data() + Guard + offset;
        std::fill(block, block + 64, 0);
        block[position] = static_cast<int16_t>(values[n]);
        std::vector<int16_t> got = expected;
        KernelsFor(KernelCpu::C).inverse_dct_single(block, position);
        KernelsFor(cpu).inverse_dct_single(got.data() + Guard + offset, position);
        ASSERT_EQ(got, expected) << KernelCpuName(cpu) << " position " << position << " value " << values[n];
      }
    }
  }
}

// The fused transforms of every table, the C++ one included, against the C++ transform
// followed by the C++ store or add: the transform tests' blocks, cut down to the low
// quadrant or to one coefficient for those forms, at every 2-byte block alignment, written
// into guarded areas whose samples reach both clamps; the block itself must stay unwritten.
TEST(SimdKernels, FusedTransformsEqualTheTransformThenTheWrite) {
  std::mt19937 random(2026);
  const std::vector<std::vector<int16_t>> inputs = TransformInputs(random);
  const std::vector<Layout> layouts = Layouts();
  std::vector<KernelCpu> cpus = SimdCpus();
  cpus.insert(cpus.begin(), KernelCpu::C);
  const DecoderKernels& c = KernelsFor(KernelCpu::C);
  enum class Form { Full, Low, Single };
  constexpr int Guard = 16;
  for (const KernelCpu cpu : cpus) {
    const DecoderKernels& k = KernelsFor(cpu);
    for (const Form form : {Form::Full, Form::Low, Form::Single}) {
      for (const int write : {TransformStore, TransformAdd}) {
        // A third of the random blocks (in turn, by form and write), all the extreme ones.
        const size_t first = static_cast<size_t>(form) + 3 * static_cast<size_t>(write);
        for (size_t n = 0; n < inputs.size(); ++n) {
          if (n < RandomTransformInputs && n % 3 != first % 3) continue;
          std::vector<int16_t> block = inputs[n];
          int position = 0;
          if (form == Form::Low) {
            for (int i = 0; i < 64; ++i) {
              if ((i & 0x24) != 0) block[i] = 0;
            }
          } else if (form == Form::Single) {
            // Every position; the value one of the block's, or its largest in magnitude.
            position = static_cast<int>(n * 7 % 64);
            int16_t value = block[n % 64];
            if (n % 2 == 0) {
              for (const int16_t v : block) {
                if (std::abs(v) > std::abs(value)) value = v;
              }
            }
            std::fill(block.begin(), block.end(), 0);
            block[position] = value;
          }
          std::vector<int16_t> values = block;
          if (form == Form::Single) {
            c.inverse_dct_single(values.data(), position);
          } else {
            c.inverse_dct(values.data());
          }
          // The block inside guard values, at one of the eight 2-byte alignments.
          const int offset = static_cast<int>(n % 8);
          std::vector<int16_t> input(Guard + offset + 64 + Guard);
          for (int16_t& v : input) v = static_cast<int16_t>(random());
          std::copy(block.begin(), block.end(), input.begin() + Guard + offset);
          const std::vector<int16_t> input_before = input;

          const Layout& l = layouts[n % layouts.size()];
          std::mt19937 same_guards(random());
          std::mt19937 same_guards_copy = same_guards;
          GuardedArea expected(8, l.out_offset, l.extra_pitch, same_guards);
          GuardedArea got(8, l.out_offset, l.extra_pitch, same_guards_copy);
          for (int y = 0; y < 8; ++y) {
            Fill(expected.Area() + y * expected.Pitch(), 8, l.reference_fill, random);
            std::copy_n(expected.Area() + y * expected.Pitch(), 8, got.Area() + y * got.Pitch());
          }
          (write == TransformStore ? c.put_clamped : c.add_residual)(expected.Area(), expected.Pitch(),
                                                                      values.data());
          const int16_t* const at = input.data() + Guard + offset;
          switch (form) {
            case Form::Full: k.transform[write](got.Area(), got.Pitch(), at); break;
            case Form::Low: k.transform_low[write](got.Area(), got.Pitch(), at); break;
            case Form::Single: k.transform_single[write](got.Area(), got.Pitch(), at, position); break;
          }
          const std::string where = std::string(KernelCpuName(cpu)) + " form " +
                                    std::to_string(static_cast<int>(form)) + " write " +
                                    std::to_string(write) + " block " + std::to_string(n);
          ASSERT_EQ(got.ChangedGuards(), 0) << where;
          ASSERT_EQ(got.Contents(), expected.Contents()) << where;
          ASSERT_EQ(input, input_before) << where << ": the block was written";
        }
      }
    }
  }
}

// The DC-only block's add, every table's against adding 64 copies of the value with the
// C++ add_residual, for every value the transform gives and samples at both ends.
TEST(SimdKernels, AddConstantEqualsTheResidualAdd) {
  std::mt19937 random(256);
  const std::vector<Layout> layouts = Layouts();
  std::vector<KernelCpu> cpus = SimdCpus();
  cpus.insert(cpus.begin(), KernelCpu::C);
  for (const KernelCpu cpu : cpus) {
    for (int value = IdctOutputMin; value <= IdctOutputMax; ++value) {
      // Every value over random samples, and over one of the other kinds in turn.
      for (const Bytes kind : {Bytes::Random, AllBytes[1 + (value - IdctOutputMin) % 4]}) {
        const Layout& l = layouts[static_cast<size_t>(value - IdctOutputMin) % layouts.size()];
        int16_t residual[64];
        std::fill(residual, residual + 64, static_cast<int16_t>(value));
        std::mt19937 same_guards(random());
        std::mt19937 same_guards_copy = same_guards;
        GuardedArea expected(8, l.out_offset, l.extra_pitch, same_guards);
        GuardedArea got(8, l.out_offset, l.extra_pitch, same_guards_copy);
        for (int y = 0; y < 8; ++y) {
          Fill(expected.Area() + y * expected.Pitch(), 8, kind, random);
          std::copy_n(expected.Area() + y * expected.Pitch(), 8, got.Area() + y * got.Pitch());
        }
        KernelsFor(KernelCpu::C).add_residual(expected.Area(), expected.Pitch(), residual);
        KernelsFor(cpu).add_constant(got.Area(), got.Pitch(), value);
        ASSERT_EQ(got.ChangedGuards(), 0) << KernelCpuName(cpu) << " value " << value;
        ASSERT_EQ(got.Contents(), expected.Contents()) << KernelCpuName(cpu) << " value " << value;
      }
    }
  }
}

// The YV12-to-RGB converter's SIMD row loops against its C++ one: widths around every group
// size (and the tails the C++ loop finishes), odd pitches, each plane allocated to its last
// byte (a read past it is a sanitizer error), guard words around and between the output
// rows, and sample kinds that reach both clamps of every channel.
TEST(SimdKernels, YuvToRgbEqualsTheReference) {
  std::vector<RowCpu> cpus;
  for (const RowCpu cpu : {RowCpu::Sse2, RowCpu::Avx2}) {
    if (RowCpuRuns(cpu)) cpus.push_back(cpu);
  }
  if (cpus.empty()) GTEST_SKIP() << "this CPU runs no SIMD row loop";
  std::mt19937 random(601);
  constexpr uint32_t Guard = 0x5A5A5A5Au;
  constexpr int GuardWords = 5;
  for (const uint32_t width : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 31u, 32u, 33u, 48u, 63u, 65u, 720u, 723u}) {
    for (const uint32_t height : {1u, 2u, 3u, 6u}) {
      for (const Bytes kind : AllBytes) {
        const uint32_t chroma_width = (width + 1) / 2;
        const uint32_t chroma_height = (height + 1) / 2;
        const int32_t luma_pitch = static_cast<int32_t>(width + random() % 5);
        const int32_t chroma_pitch = static_cast<int32_t>(chroma_width + random() % 3);
        // Exactly the bytes the last row reaches: no slack after the final sample.
        auto plane = [&](int32_t pitch, uint32_t row_bytes, uint32_t rows) {
          std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * (rows - 1) + row_bytes);
          Fill(bytes.data(), bytes.size(), kind, random);
          // Chroma far from the middle drives the channels past both ends.
          if (kind == Bytes::Checker && row_bytes != width) {
            for (uint8_t& b : bytes) b = random() % 2 ? 0 : 255;
          }
          return bytes;
        };
        const std::vector<uint8_t> y = plane(luma_pitch, width, height);
        const std::vector<uint8_t> cb = plane(chroma_pitch, chroma_width, chroma_height);
        const std::vector<uint8_t> cr = plane(chroma_pitch, chroma_width, chroma_height);
        Yuv420View view;
        view.y = y.data();
        view.cb = cb.data();
        view.cr = cr.data();
        view.width = width;
        view.height = height;
        view.luma_pitch = luma_pitch;
        view.chroma_pitch = chroma_pitch;

        const uint32_t out_pitch_words = width + 1 + static_cast<uint32_t>(random() % 4);
        const size_t out_words = GuardWords + static_cast<size_t>(out_pitch_words) * height + GuardWords;
        std::vector<uint32_t> expected(out_words, Guard);
        const int32_t out_pitch = static_cast<int32_t>(out_pitch_words * 4);
        ConvertYuv420ToRgbWith(RowCpu::C, view, expected.data() + GuardWords, out_pitch);
        for (const RowCpu cpu : cpus) {
          std::vector<uint32_t> got(out_words, Guard);
          ConvertYuv420ToRgbWith(cpu, view, got.data() + GuardWords, out_pitch);
          for (size_t i = 0; i < out_words; ++i) {
            ASSERT_EQ(got[i], expected[i]) << (cpu == RowCpu::Sse2 ? "sse2" : "avx2") << " width " << width
                                           << " height " << height << " word " << i;
          }
        }
        // The reference wrote its pixels and nothing else.
        for (uint32_t row = 0; row < height; ++row) {
          const size_t start = GuardWords + static_cast<size_t>(row) * out_pitch_words;
          ASSERT_EQ(expected[start + width], Guard);
          ASSERT_EQ(expected[start + width - 1] >> 24, 0xFFu);
        }
        ASSERT_EQ(expected[GuardWords - 1], Guard);
      }
    }
  }
}

// Every (Y, Cb, Cr) triple through every SIMD row loop against the C++ one: the SIMD loops
// split each sum into 16-bit halves with a carry, which random pictures reach only in part.
// Chroma sample (i, j) of a 512 × 512 picture is (Cb i, Cr j); over 64 pictures its four
// luma samples take all 256 values. It checks arithmetic only (the test above checks the
// reads and writes), so the sanitizer build, ten times slower at it, leaves it out.
TEST(SimdKernels, YuvToRgbEqualsTheReferenceForEverySample) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "arithmetic only: checked by the optimized build";
#endif
  std::vector<RowCpu> cpus;
  for (const RowCpu cpu : {RowCpu::Sse2, RowCpu::Avx2}) {
    if (RowCpuRuns(cpu)) cpus.push_back(cpu);
  }
  if (cpus.empty()) GTEST_SKIP() << "this CPU runs no SIMD row loop";
  constexpr uint32_t Side = 512;
  std::vector<uint8_t> y(Side * Side);
  std::vector<uint8_t> cb(Side / 2 * Side / 2);
  std::vector<uint8_t> cr(cb.size());
  for (uint32_t j = 0; j < Side / 2; ++j) {
    for (uint32_t i = 0; i < Side / 2; ++i) {
      cb[j * Side / 2 + i] = static_cast<uint8_t>(i);
      cr[j * Side / 2 + i] = static_cast<uint8_t>(j);
    }
  }
  Yuv420View view;
  view.y = y.data();
  view.cb = cb.data();
  view.cr = cr.data();
  view.width = Side;
  view.height = Side;
  view.luma_pitch = Side;
  view.chroma_pitch = Side / 2;
  std::vector<uint32_t> expected(Side * Side);
  std::vector<uint32_t> got(Side * Side);
  for (uint32_t picture = 0; picture < 64; ++picture) {
    for (uint32_t row = 0; row < Side; ++row) {
      for (uint32_t column = 0; column < Side; ++column) {
        // Neighbours differ, and each 2 × 2 block's four values move by 4 a picture.
        y[row * Side + column] =
            static_cast<uint8_t>(4 * picture + (column & 1) + 2 * (row & 1) + 4 * (row / 2 + column / 2));
      }
    }
    ConvertYuv420ToRgbWith(RowCpu::C, view, expected.data(), Side * 4);
    for (const RowCpu cpu : cpus) {
      ConvertYuv420ToRgbWith(cpu, view, got.data(), Side * 4);
      const auto differs = std::mismatch(got.begin(), got.end(), expected.begin());
      ASSERT_TRUE(differs.first == got.end())
          << (cpu == RowCpu::Sse2 ? "sse2" : "avx2") << " picture " << picture << " pixel "
          << differs.first - got.begin();
    }
  }
}

// The reference kernels' arithmetic, on 2 × 2 reference samples a, b (top row) and c, d.
TEST(ReferenceKernels, RoundingOfEverySubSampleCase) {
  struct Case {
    const char* name;
    int sub_case;
    uint8_t a, b, c, d;
    uint8_t other;  // the whole-sample value of a second direction
    uint8_t put, bidirectional;
  };
  const Case cases[] = {
      {"whole sample", 0, 10, 99, 99, 99, 20, 10, 15},
      {"half right rounds up", 1, 10, 13, 0, 0, 20, 12, 16},
      {"half down rounds up", 2, 10, 0, 13, 0, 20, 12, 16},
      {"four samples, (46 + 2) >> 2", 3, 10, 13, 13, 10, 11, 12, 12},
      {"four samples, (45 + 2) >> 2", 3, 10, 13, 12, 10, 0, 11, 6},
      {"two directions round up", 0, 13, 0, 0, 0, 10, 13, 12},
  };
  const DecoderKernels& k = KernelsFor(KernelCpu::C);
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    // The four samples at the top-left of every position's 2 × 2 neighbourhood.
    uint8_t reference[9 * 9];
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 9; ++x) {
        reference[y * 9 + x] = (y & 1) ? ((x & 1) ? t.d : t.c) : ((x & 1) ? t.b : t.a);
      }
    }
    uint8_t out[64];
    // Only position (0, 0) is checked; it reads exactly a, b, c and d.
    k.put[0][t.sub_case](out, 8, reference, 9);
    EXPECT_EQ(out[0], t.put);
    // Two directions, the other one a whole-sample area of `other`: the same result with
    // either one first.
    uint8_t other[9 * 9];
    std::fill(other, other + 81, t.other);
    k.bidirectional[0][t.sub_case][0](out, 8, reference, 9, other, 9);
    EXPECT_EQ(out[0], t.bidirectional);
    k.bidirectional[0][0][t.sub_case](out, 8, other, 9, reference, 9);
    EXPECT_EQ(out[0], t.bidirectional);
  }
}

TEST(ReferenceKernels, AddResidualClampsTheSum) {
  const struct {
    uint8_t sample;
    int16_t residual;
    uint8_t stored;
  } cases[] = {{100, -200, 0}, {100, 200, 255}, {100, -100, 0}, {100, 155, 255},
               {100, 27, 127}, {0, -32768, 0}, {255, 32767, 255}, {255, 0, 255}};
  for (const auto& t : cases) {
    SCOPED_TRACE(static_cast<int>(t.residual));
    int16_t residual[64];
    std::fill(residual, residual + 64, t.residual);
    uint8_t out[8 * 8];
    std::fill(out, out + 64, t.sample);
    KernelsFor(KernelCpu::C).add_residual(out, 8, residual);
    EXPECT_EQ(std::count(out, out + 64, t.stored), 64);
  }
}

TEST(ReferenceKernels, PutClampedClampsBothEnds) {
  const struct {
    int16_t value;
    uint8_t stored;
  } cases[] = {{-5, 0}, {-32768, 0}, {0, 0}, {128, 128}, {255, 255}, {300, 255}, {32767, 255}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.value);
    int16_t values[64];
    std::fill(values, values + 64, t.value);
    uint8_t out[8 * 8];
    KernelsFor(KernelCpu::C).put_clamped(out, 8, values);
    EXPECT_EQ(std::count(out, out + 64, t.stored), 64);
  }
}

// The names are kelmira-decode's --cpu values.
TEST(KernelSelection, NamesAndCpuChecks) {
  const struct {
    KernelCpu cpu;
    const char* name;
  } names[] = {{KernelCpu::C, "c"}, {KernelCpu::Sse2, "sse2"}, {KernelCpu::Avx2, "avx2"}};
  for (const auto& n : names) {
    EXPECT_STREQ(KernelCpuName(n.cpu), n.name);
    KernelCpu parsed = n.cpu == KernelCpu::C ? KernelCpu::Avx2 : KernelCpu::C;
    ASSERT_TRUE(ParseKernelCpu(n.name, parsed)) << n.name;
    EXPECT_EQ(parsed, n.cpu) << n.name;
  }
  for (const char* refused : {"avx512", "", "SSE2", "c "}) {
    KernelCpu parsed = KernelCpu::Avx2;
    EXPECT_FALSE(ParseKernelCpu(refused, parsed)) << refused;
    EXPECT_EQ(parsed, KernelCpu::Avx2) << "a refused name leaves the choice as it was";
  }
  EXPECT_TRUE(CpuRuns(KernelCpu::C));
  EXPECT_TRUE(CpuRuns(BestKernelCpu()));
}

}  // namespace
}  // namespace kelmira::test
