// The reference kernels: plain C++ with the decoder's arithmetic spelt out sample by sample,
// and the decoder's own inverse DCT.
#include <algorithm>
#include <cstring>
#include <utility>

#include "mpeg1/inverse_dct.h"
#include "mpeg1/kernel_init.h"

namespace kelmira {
namespace {

// Limits before narrowing, since a bare cast would wrap: 260 would become 4 instead of 255.
inline uint8_t Clamp(int32_t v) {
  return static_cast<uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : v));
}

// The prediction of the sample whose top-left reference sample is `r`.
template <int Case>
inline int32_t Predict(const uint8_t* r, ptrdiff_t pitch) {
  // Each case reads only the samples it averages, so a whole-sample vector at the picture's edge
  // touches nothing beyond its own area.
  if constexpr (Case == 0) return r[0];
  if constexpr (Case == 1) return (r[0] + r[1] + 1) >> 1;
  if constexpr (Case == 2) return (r[0] + r[pitch] + 1) >> 1;
  // Rounded once over all four: 0, 1, 0, 0 gives (1 + 2) >> 2 = 0, where averaging two rounded
  // pair averages would give 1.
  if constexpr (Case == 3) return (r[0] + r[1] + r[pitch] + r[pitch + 1] + 2) >> 2;
  return 0;
}

template <int Size, int Case>
void Put(uint8_t* out, ptrdiff_t out_pitch, const uint8_t* reference, ptrdiff_t pitch) {
  for (int y = 0; y < Size; ++y) {
    for (int x = 0; x < Size; ++x) {
      out[y * out_pitch + x] = static_cast<uint8_t>(Predict<Case>(reference + y * pitch + x, pitch));
    }
  }
}

// Each direction is rounded to a whole sample before the two are averaged: 10 and 11 give p = 11,
// and with q = 12 the output is (11 + 12 + 1) >> 1 = 12. Merging the roundings would change the
// output.
template <int Size, int First, int Second>
void Bidirectional(uint8_t* out, ptrdiff_t out_pitch, const uint8_t* first, ptrdiff_t first_pitch,
                   const uint8_t* second, ptrdiff_t second_pitch) {
  for (int y = 0; y < Size; ++y) {
    for (int x = 0; x < Size; ++x) {
      const int32_t p = Predict<First>(first + y * first_pitch + x, first_pitch);
      const int32_t q = Predict<Second>(second + y * second_pitch + x, second_pitch);
      out[y * out_pitch + x] = static_cast<uint8_t>((p + q + 1) >> 1);
    }
  }
}

void PutClamped(uint8_t* out, ptrdiff_t out_pitch, const int16_t* values) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) out[y * out_pitch + x] = Clamp(values[y * 8 + x]);
  }
}

// `out` must already hold the prediction. The sum is formed in int, so 250 + 20 reaches Clamp as
// 270 and is stored as 255.
void AddResidual(uint8_t* out, ptrdiff_t out_pitch, const int16_t* residual) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      uint8_t& o = out[y * out_pitch + x];
      o = Clamp(o + residual[y * 8 + x]);
    }
  }
}

// Bytes between `width` and the pitch are left alone, and zero rows copy nothing.
void CopyRows(uint8_t* out, ptrdiff_t out_pitch, const uint8_t* from, ptrdiff_t from_pitch,
              uint32_t width, uint32_t rows) {
  for (uint32_t y = 0; y < rows; ++y) std::memcpy(out + y * out_pitch, from + y * from_pitch, width);
}

// The fused transforms: the transform on a copy, then the store or the add of its values,
// the arithmetic every SIMD version must give.
template <int Write>
void WriteValues(uint8_t* out, ptrdiff_t out_pitch, const int16_t* values) {
  if constexpr (Write == TransformStore) {
    PutClamped(out, out_pitch, values);
  } else {
    AddResidual(out, out_pitch, values);
  }
}

template <int Write>
void Transform(uint8_t* out, ptrdiff_t out_pitch, const int16_t* block) {
  int16_t values[64];
  // The inverse DCT works in place and `block` is const, so it runs on a copy.
  std::copy_n(block, 64, values);
  InverseDct::IdctFull(values);
  WriteValues<Write>(out, out_pitch, values);
}

// IdctSingle reads only the coefficient at `position`; a non-zero value anywhere else would be
// silently ignored.
template <int Write>
void TransformSingle(uint8_t* out, ptrdiff_t out_pitch, const int16_t* block, int position) {
  int16_t values[64];
  std::copy_n(block, 64, values);
  InverseDct::IdctSingle(values, position);
  WriteValues<Write>(out, out_pitch, values);
}

// Gives what AddResidual gives for 64 equal values. A DC term of 80, for example, becomes 453
// after the row pass and 10 after the column pass, so 10 is added to each sample.
void AddConstant(uint8_t* out, ptrdiff_t out_pitch, int32_t value) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      uint8_t& o = out[y * out_pitch + x];
      o = Clamp(o + value);
    }
  }
}

template <int Size, int First, int... Seconds>
void FillBidirectional(DecoderKernels& k, int size_index, std::integer_sequence<int, Seconds...>) {
  ((k.bidirectional[size_index][First][Seconds] = Bidirectional<Size, First, Seconds>), ...);
}

// `Cases` expands once for the single predictions and once as the first area's case, while `all`
// is handed on whole to supply the second's: 4 put and 16 bidirectional entries for each size.
template <int Size, int... Cases>
void FillPredictions(DecoderKernels& k, int size_index, std::integer_sequence<int, Cases...> all) {
  ((k.put[size_index][Cases] = Put<Size, Cases>), ...);
  (FillBidirectional<Size, Cases>(k, size_index, all), ...);
}

}  // namespace

// Fills every function pointer, because the SIMD tables start from this one and may replace only
// some. `block_reader_bmi2` is not touched and keeps the caller's value.
void InitKernelsC(DecoderKernels& k) {
  using AllCases = std::integer_sequence<int, 0, 1, 2, 3>;
  FillPredictions<8>(k, 0, AllCases{});
  FillPredictions<16>(k, 1, AllCases{});
  k.put_clamped = PutClamped;
  k.add_residual = AddResidual;
  k.copy_rows_uncached = CopyRows;
  k.inverse_dct = InverseDct::IdctFull;
  k.inverse_dct_low = InverseDct::IdctFull;  // it passes over zero rows by itself
  k.inverse_dct_single = InverseDct::IdctSingle;
  k.transform[TransformStore] = Transform<TransformStore>;
  k.transform[TransformAdd] = Transform<TransformAdd>;
  k.transform_single[TransformStore] = TransformSingle<TransformStore>;
  k.transform_single[TransformAdd] = TransformSingle<TransformAdd>;
  // Copies entries set just above, so it must stay after them.
  k.transform_low[TransformStore] = k.transform[TransformStore];  // IdctFull passes over zero rows
  k.transform_low[TransformAdd] = k.transform[TransformAdd];
  k.add_constant = AddConstant;
}

}  // namespace kelmira
