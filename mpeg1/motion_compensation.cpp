// Writes the samples of the current picture: intra blocks, blocks predicted from one or two
// references plus their residual, and skipped macroblocks. The prediction is the one that
// ISO/IEC 11172-2 defines (2.4.4.2, 2.4.4.3), the one encoders predict from: every average
// rounds, a diagonal half-sample position averages four samples, and a two-direction
// prediction is the rounded average of the two half-sample predictions, in coded and in
// skipped macroblocks alike.
#include <cstring>

#include "mpeg1/mpeg_video_decoder.h"
#include "mpeg1/start_codes.h"

namespace kelmira {

namespace {

inline uint8_t Clamp(int32_t v) {
  return static_cast<uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : v));
}

// A plane of a picture buffer at the current picture size.
struct Plane {
  uint8_t* data;
  int32_t pitch;  // also the width
  int32_t height;
};

Plane LumaPlane(const PictureBuffer& picture, uint32_t mb_columns, uint32_t mb_rows) {
  return {picture.luma.get(), static_cast<int32_t>(mb_columns * 16),
          static_cast<int32_t>(mb_rows * 16)};
}

Plane ChromaPlane(uint8_t* data, uint32_t mb_columns, uint32_t mb_rows) {
  return {data, static_cast<int32_t>(mb_columns * 8), static_cast<int32_t>(mb_rows * 8)};
}

// The largest area any prediction reads: 16 + 1 samples square.
constexpr int32_t PatchPitch = 17;

// Points at the `width` × `height` reference area whose top-left is (x, y). Areas that a
// valid stream never leaves are read in place; a damaged vector that points outside gets
// a copy with each coordinate clamped to the plane.
const uint8_t* ReferenceArea(const Plane& plane, int32_t x, int32_t y, int32_t width,
                             int32_t height, uint8_t* patch, int32_t& pitch) {
  if (x >= 0 && y >= 0 && x + width <= plane.pitch && y + height <= plane.height) {
    pitch = plane.pitch;
    return plane.data + static_cast<ptrdiff_t>(y) * plane.pitch + x;
  }
  for (int32_t r = 0; r < height; ++r) {
    int32_t yy = y + r;
    yy = yy < 0 ? 0 : (yy >= plane.height ? plane.height - 1 : yy);
    for (int32_t c = 0; c < width; ++c) {
      int32_t xx = x + c;
      xx = xx < 0 ? 0 : (xx >= plane.pitch ? plane.pitch - 1 : xx);
      patch[r * PatchPitch + c] = plane.data[static_cast<ptrdiff_t>(yy) * plane.pitch + xx];
    }
  }
  pitch = PatchPitch;
  return patch;
}

// The prediction sample at column x of `row` (ISO/IEC 11172-2, 2.4.4.2): a whole-sample
// position reads one sample, a horizontal or vertical half-sample position the rounded
// average of two, a diagonal one the rounded average of four.
template <int HX, int HY>
inline int32_t HalfSample(const uint8_t* row, int32_t pitch, int x) {
  if constexpr (HX != 0 && HY != 0) {
    return (row[x] + row[x + 1] + row[x + pitch] + row[x + pitch + 1] + 2) >> 2;
  } else if constexpr (HX != 0) {
    return (row[x] + row[x + 1] + 1) >> 1;
  } else if constexpr (HY != 0) {
    return (row[x] + row[x + pitch] + 1) >> 1;
  } else {
    return row[x];
  }
}

// One-direction 8×8 prediction, written with its residual (clamped) or without.
template <int HX, int HY, bool Coded>
void PredictBlock(const uint8_t* ref, int32_t ref_pitch, uint8_t* out, int32_t out_pitch,
                  const int16_t* residual) {
  for (int y = 0; y < 8; ++y) {
    const uint8_t* row = ref + y * ref_pitch;
    uint8_t* o = out + y * out_pitch;
    for (int x = 0; x < 8; ++x) {
      const int32_t p = HalfSample<HX, HY>(row, ref_pitch, x);
      if constexpr (Coded) {
        o[x] = Clamp(p + residual[y * 8 + x]);
      } else {
        o[x] = static_cast<uint8_t>(p);
      }
    }
  }
}

using BlockPredictor = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, const int16_t*);

// Indexed by [half_x][half_y][coded].
constexpr BlockPredictor BlockPredictors[2][2][2] = {
    {{PredictBlock<0, 0, false>, PredictBlock<0, 0, true>},
     {PredictBlock<0, 1, false>, PredictBlock<0, 1, true>}},
    {{PredictBlock<1, 0, false>, PredictBlock<1, 0, true>},
     {PredictBlock<1, 1, false>, PredictBlock<1, 1, true>}},
};

// The N × N prediction of one direction into `out` (pitch N), for the two-direction paths.
template <int N, int HX, int HY>
void BuildArea(const uint8_t* ref, int32_t ref_pitch, uint8_t* out) {
  if constexpr (HX == 0 && HY == 0) {
    for (int y = 0; y < N; ++y) std::memcpy(out + y * N, ref + y * ref_pitch, N);
    return;
  }
  for (int y = 0; y < N; ++y) {
    const uint8_t* row = ref + y * ref_pitch;
    uint8_t* o = out + y * N;
    for (int x = 0; x < N; ++x) o[x] = static_cast<uint8_t>(HalfSample<HX, HY>(row, ref_pitch, x));
  }
}

using AreaBuilder = void (*)(const uint8_t*, int32_t, uint8_t*);

template <int N>
void BuildAreaFrom(const Plane& plane, int32_t x, int32_t y, const VectorParts& v, uint8_t* out) {
  static constexpr AreaBuilder builders[2][2] = {{BuildArea<N, 0, 0>, BuildArea<N, 0, 1>},
                                                 {BuildArea<N, 1, 0>, BuildArea<N, 1, 1>}};
  uint8_t patch[PatchPitch * PatchPitch];
  int32_t pitch = 0;
  const uint8_t* ref = ReferenceArea(plane, x + v.whole_x, y + v.whole_y, N + v.half_x,
                                     N + v.half_y, patch, pitch);
  builders[v.half_x][v.half_y](ref, pitch, out);
}

// The two-direction prediction: the rounded average of the two one-direction ones, in place
// of the forward one.
inline void AverageInto(uint8_t* forward, const uint8_t* backward, int n) {
  for (int k = 0; k < n; ++k) {
    forward[k] = static_cast<uint8_t>((forward[k] + backward[k] + 1) >> 1);
  }
}

// Where block i of the macroblock at `address` lies, and in which plane of `picture`.
struct BlockPlace {
  Plane plane;
  int32_t x;
  int32_t y;
};

BlockPlace PlaceBlock(const PictureBuffer& picture, int index, int32_t address,
                      uint32_t mb_columns, uint32_t mb_rows) {
  const int32_t column = address % static_cast<int32_t>(mb_columns);
  const int32_t row = address / static_cast<int32_t>(mb_columns);
  if (index < 4) {
    return {LumaPlane(picture, mb_columns, mb_rows), column * 16 + 8 * (index & 1),
            row * 16 + 8 * (index >> 1)};
  }
  uint8_t* const data = index == 4 ? picture.cb.get() : picture.cr.get();
  return {ChromaPlane(data, mb_columns, mb_rows), column * 8, row * 8};
}

void CopyArea(const uint8_t* from, int32_t from_pitch, uint8_t* to, int32_t to_pitch, int n) {
  for (int y = 0; y < n; ++y) std::memcpy(to + y * to_pitch, from + y * from_pitch, n);
}

}  // namespace

VectorParts LumaVectorParts(int32_t right, int32_t down) {
  return {right >> 1, down >> 1, right & 1, down & 1};
}

VectorParts ChromaVectorParts(int32_t right, int32_t down) {
  const int32_t w_right = right / 2;
  const int32_t w_down = down / 2;
  return {w_right >> 1, w_down >> 1, w_right & 1, w_down & 1};
}

void MpegVideoDecoder::WriteIntraBlock(int index) {
  const BlockPlace place = PlaceBlock(*current_picture, index, macroblock.address, mb_columns, mb_rows);
  uint8_t* out = place.plane.data + static_cast<ptrdiff_t>(place.y) * place.plane.pitch + place.x;
  const int16_t* values = block.coefficients;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) out[x] = Clamp(values[y * 8 + x]);
    out += place.plane.pitch;
  }
}

void MpegVideoDecoder::PredictForward(int index, int32_t right, int32_t down, bool not_coded) {
  // In a P picture the forward reference is the newest reference picture.
  const PictureBuffer* reference = picture.picture_coding_type == BPicture ? past_picture : future_picture;
  PredictFromReference(*reference, index, right, down, not_coded);
}

void MpegVideoDecoder::PredictBackward(int index, int32_t right, int32_t down, bool not_coded) {
  PredictFromReference(*future_picture, index, right, down, not_coded);
}

void MpegVideoDecoder::PredictFromReference(const PictureBuffer& reference, int index,
                                            int32_t right, int32_t down, bool not_coded) {
  const BlockPlace out = PlaceBlock(*current_picture, index, macroblock.address, mb_columns, mb_rows);
  const BlockPlace in = PlaceBlock(reference, index, macroblock.address, mb_columns, mb_rows);
  const VectorParts v = index < 4 ? LumaVectorParts(right, down) : ChromaVectorParts(right, down);
  uint8_t patch[PatchPitch * PatchPitch];
  int32_t pitch = 0;
  const uint8_t* ref = ReferenceArea(in.plane, in.x + v.whole_x, in.y + v.whole_y, 8 + v.half_x,
                                     8 + v.half_y, patch, pitch);
  BlockPredictors[v.half_x][v.half_y][not_coded ? 0 : 1](
      ref, pitch, out.plane.data + static_cast<ptrdiff_t>(out.y) * out.plane.pitch + out.x,
      out.plane.pitch, block.coefficients);
}

void MpegVideoDecoder::PredictBidirectional(int index, int32_t forward_right, int32_t forward_down,
                                            int32_t backward_right, int32_t backward_down,
                                            bool not_coded) {
  const BlockPlace out = PlaceBlock(*current_picture, index, macroblock.address, mb_columns, mb_rows);
  const BlockPlace past = PlaceBlock(*past_picture, index, macroblock.address, mb_columns, mb_rows);
  const BlockPlace future = PlaceBlock(*future_picture, index, macroblock.address, mb_columns, mb_rows);
  const bool luma = index < 4;
  const VectorParts f = luma ? LumaVectorParts(forward_right, forward_down)
                             : ChromaVectorParts(forward_right, forward_down);
  const VectorParts b = luma ? LumaVectorParts(backward_right, backward_down)
                             : ChromaVectorParts(backward_right, backward_down);
  uint8_t forward[64];
  uint8_t backward[64];
  BuildAreaFrom<8>(past.plane, past.x, past.y, f, forward);
  BuildAreaFrom<8>(future.plane, future.x, future.y, b, backward);
  AverageInto(forward, backward, 64);
  uint8_t* o = out.plane.data + static_cast<ptrdiff_t>(out.y) * out.plane.pitch + out.x;
  if (not_coded) {
    CopyArea(forward, 8, o, out.plane.pitch, 8);
    return;
  }
  const int16_t* residual = block.coefficients;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) o[x] = Clamp(forward[y * 8 + x] + residual[y * 8 + x]);
    o += out.plane.pitch;
  }
}

void MpegVideoDecoder::SkipMacroblocksP() {
  const int32_t luma_pitch = static_cast<int32_t>(mb_columns * 16);
  const int32_t chroma_pitch = static_cast<int32_t>(mb_columns * 8);
  for (int32_t a = macroblock.past_address + 1; a < macroblock.address; ++a) {
    const int32_t column = a % static_cast<int32_t>(mb_columns);
    const int32_t row = a / static_cast<int32_t>(mb_columns);
    const ptrdiff_t luma_at = static_cast<ptrdiff_t>(row) * 16 * luma_pitch + column * 16;
    const ptrdiff_t chroma_at = static_cast<ptrdiff_t>(row) * 8 * chroma_pitch + column * 8;
    CopyArea(future_picture->luma.get() + luma_at, luma_pitch, current_picture->luma.get() + luma_at,
             luma_pitch, 16);
    CopyArea(future_picture->cb.get() + chroma_at, chroma_pitch,
             current_picture->cb.get() + chroma_at, chroma_pitch, 8);
    CopyArea(future_picture->cr.get() + chroma_at, chroma_pitch,
             current_picture->cr.get() + chroma_at, chroma_pitch, 8);
  }
  macroblock.forward_prev_right = 0;
  macroblock.forward_prev_down = 0;
}

void MpegVideoDecoder::BuildPrediction(const PictureBuffer& reference, int32_t address,
                                       const VectorParts& luma, const VectorParts& chroma,
                                       uint8_t* luma_out, uint8_t* cb_out, uint8_t* cr_out) const {
  const int32_t column = address % static_cast<int32_t>(mb_columns);
  const int32_t row = address / static_cast<int32_t>(mb_columns);
  BuildAreaFrom<16>(LumaPlane(reference, mb_columns, mb_rows), column * 16, row * 16, luma, luma_out);
  BuildAreaFrom<8>(ChromaPlane(reference.cb.get(), mb_columns, mb_rows), column * 8, row * 8,
                   chroma, cb_out);
  BuildAreaFrom<8>(ChromaPlane(reference.cr.get(), mb_columns, mb_rows), column * 8, row * 8,
                   chroma, cr_out);
}

void MpegVideoDecoder::SkipMacroblocksB() {
  const MacroblockState& mb = macroblock;
  const int32_t forward_scale = picture.full_pel_forward_vector ? 2 : 1;
  const int32_t backward_scale = picture.full_pel_backward_vector ? 2 : 1;
  const int32_t fr = mb.forward_prev_right * forward_scale;
  const int32_t fd = mb.forward_prev_down * forward_scale;
  const int32_t br = mb.backward_prev_right * backward_scale;
  const int32_t bd = mb.backward_prev_down * backward_scale;
  const VectorParts forward_luma = LumaVectorParts(fr, fd);
  const VectorParts forward_chroma = ChromaVectorParts(fr, fd);
  const VectorParts backward_luma = LumaVectorParts(br, bd);
  const VectorParts backward_chroma = ChromaVectorParts(br, bd);
  const bool forward = mb.last_motion_forward;
  // Without any last motion (only in a damaged stream) the co-located area of the newer
  // reference is copied, the zero-vector backward prediction.
  const bool backward = mb.last_motion_backward || !forward;
  const VectorParts zero{};

  uint8_t forward_area[256 + 64 + 64];
  uint8_t backward_area[256 + 64 + 64];
  const int32_t luma_pitch = static_cast<int32_t>(mb_columns * 16);
  const int32_t chroma_pitch = static_cast<int32_t>(mb_columns * 8);
  for (int32_t a = mb.past_address + 1; a < mb.address; ++a) {
    if (forward) {
      BuildPrediction(*past_picture, a, forward_luma, forward_chroma, forward_area,
                      forward_area + 256, forward_area + 320);
    }
    if (backward) {
      const bool real = mb.last_motion_backward;
      BuildPrediction(*future_picture, a, real ? backward_luma : zero,
                      real ? backward_chroma : zero, backward_area, backward_area + 256,
                      backward_area + 320);
    }
    if (forward && backward) AverageInto(forward_area, backward_area, 384);
    const uint8_t* area = forward ? forward_area : backward_area;
    const int32_t column = a % static_cast<int32_t>(mb_columns);
    const int32_t row = a / static_cast<int32_t>(mb_columns);
    const ptrdiff_t luma_at = static_cast<ptrdiff_t>(row) * 16 * luma_pitch + column * 16;
    const ptrdiff_t chroma_at = static_cast<ptrdiff_t>(row) * 8 * chroma_pitch + column * 8;
    CopyArea(area, 16, current_picture->luma.get() + luma_at, luma_pitch, 16);
    CopyArea(area + 256, 8, current_picture->cb.get() + chroma_at, chroma_pitch, 8);
    CopyArea(area + 320, 8, current_picture->cr.get() + chroma_at, chroma_pitch, 8);
  }
}

}  // namespace kelmira
