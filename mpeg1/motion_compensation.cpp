// Writes the samples of the current picture: intra blocks, blocks predicted from one or two
// references plus their residual, and skipped macroblocks. The prediction is the one that
// ISO/IEC 11172-2 defines (2.4.4.2, 2.4.4.3), the one encoders predict from: every average
// rounds, a diagonal half-sample position averages four samples, and a two-direction
// prediction is the rounded average of the two half-sample predictions, in coded and in
// skipped macroblocks alike. The arithmetic is done by the kernel table's entries; this
// file finds the areas they work on.
#include <algorithm>
#include <cstring>

#include "mpeg1/block_transform.h"
#include "mpeg1/inverse_dct.h"
#include "mpeg1/mpeg_video_decoder.h"
#include "mpeg1/start_codes.h"

namespace kelmira {

namespace {

// A plane of a picture buffer at the current picture size.
struct Plane {
  uint8_t* data;
  int32_t pitch;  // also the width
  int32_t height;
};

// Plane of block `index` (0-3 luminance, 4 Cb, 5 Cr) in `picture`.
Plane PlaneOf(const PictureBuffer& picture, int index, uint32_t mb_columns, uint32_t mb_rows) {
  if (index < 4) {
    return {picture.luma.get(), static_cast<int32_t>(mb_columns * 16), static_cast<int32_t>(mb_rows * 16)};
  }
  return {index == 4 ? picture.cb.get() : picture.cr.get(), static_cast<int32_t>(mb_columns * 8),
          static_cast<int32_t>(mb_rows * 8)};
}

// The largest area any prediction reads: 16 + 1 samples square.
constexpr int32_t PatchPitch = 17;

// A copy of the `width` × `height` area whose top-left is (x, y) with each coordinate
// clamped to the plane, for a damaged vector that points outside: out of line, so that the
// in-place case below inlines everywhere.
[[gnu::noinline]] const uint8_t* ClampedArea(const Plane& plane, int32_t x, int32_t y,
                                             int32_t width, int32_t height, uint8_t* patch) {
  for (int32_t r = 0; r < height; ++r) {
    int32_t yy = y + r;
    yy = yy < 0 ? 0 : (yy >= plane.height ? plane.height - 1 : yy);
    for (int32_t c = 0; c < width; ++c) {
      int32_t xx = x + c;
      xx = xx < 0 ? 0 : (xx >= plane.pitch ? plane.pitch - 1 : xx);
      patch[r * PatchPitch + c] = plane.data[static_cast<ptrdiff_t>(yy) * plane.pitch + xx];
    }
  }
  return patch;
}

// Points at the `width` × `height` reference area whose top-left is (x, y). Areas that a
// valid stream never leaves are read in place; a damaged vector that points outside gets
// the clamped copy.
inline const uint8_t* ReferenceArea(const Plane& plane, int32_t x, int32_t y, int32_t width,
                                    int32_t height, uint8_t* patch, int32_t& pitch) {
  if (x >= 0 && y >= 0 && x + width <= plane.pitch && y + height <= plane.height) {
    pitch = plane.pitch;
    return plane.data + static_cast<ptrdiff_t>(y) * plane.pitch + x;
  }
  pitch = PatchPitch;
  return ClampedArea(plane, x, y, width, height, patch);
}

// The reference area of a `size` × `size` prediction at (x, y) with vector parts `v`.
struct Prediction {
  uint8_t patch[PatchPitch * PatchPitch];
  int32_t pitch;  // set by ReferenceArea, so declared before `area`
  const uint8_t* area;
  int sub_case;
  // With `prefetch`, also fetches ahead the rows of the next macroblock's area: it most
  // often takes a nearby vector, so its rows end two block widths on, in cache lines this
  // one may not have touched yet.
  Prediction(const Plane& plane, int32_t x, int32_t y, int32_t size, const VectorParts& v,
             bool prefetch)
      : area(ReferenceArea(plane, x + v.whole_x, y + v.whole_y, size + v.half_x, size + v.half_y,
                           patch, pitch)),
        sub_case(SubSampleCase(v.half_x, v.half_y)) {
    if (prefetch) PrefetchNextArea(area, pitch, size);
  }
  // A loop on purpose: unrolled, the prefetches issue back to back, and 1920 × 1080 decoded
  // about 5 % slower in a third fewer prediction instructions.
  static void PrefetchNextArea(const uint8_t* area, ptrdiff_t pitch, int32_t size) {
    for (int32_t row = 0; row <= size; ++row) __builtin_prefetch(area + row * pitch + 2 * size);
  }
};

}  // namespace

void MpegVideoDecoder::WriteIntraBlock(int index) {
  const BlockTargets t = TargetsOfMacroblock();
  WriteTransform<TransformStore>(*kernels, block, t.out[index],
                                 index < 4 ? t.luma_pitch : t.chroma_pitch);
}

namespace {

// Both chrominance areas of one direction. Cb and Cr share the vector, the plane size and
// so the offset of their areas: placed and checked once for both, and copied into the
// patches only when a damaged vector leaves the plane.
struct ChromaAreas {
  const uint8_t* cb;
  const uint8_t* cr;
  int32_t pitch;
  int sub_case;
};

[[gnu::always_inline]] inline ChromaAreas ChromaAreasOf(const PictureBuffer& reference, int32_t x,
                                                        int32_t y, int32_t width, int32_t height,
                                                        const VectorParts& v, uint8_t* patch_cb,
                                                        uint8_t* patch_cr) {
  ChromaAreas a{nullptr, nullptr, width, SubSampleCase(v.half_x, v.half_y)};
  x += v.whole_x;
  y += v.whole_y;
  if (x >= 0 && y >= 0 && x + 8 + v.half_x <= width && y + 8 + v.half_y <= height) {
    const ptrdiff_t offset = static_cast<ptrdiff_t>(y) * width + x;
    a.cb = reference.cb.get() + offset;
    a.cr = reference.cr.get() + offset;
    return a;
  }
  a.cb = ReferenceArea({reference.cb.get(), width, height}, x, y, 8 + v.half_x, 8 + v.half_y,
                       patch_cb, a.pitch);
  a.cr = ReferenceArea({reference.cr.get(), width, height}, x, y, 8 + v.half_x, 8 + v.half_y,
                       patch_cr, a.pitch);
  return a;
}

}  // namespace

void MpegVideoDecoder::PredictMacroblock(const PictureBuffer& first, int32_t first_right,
                                         int32_t first_down, const PictureBuffer* second,
                                         int32_t second_right, int32_t second_down) {
  PredictMacroblock(TargetsOfMacroblock(), first, first_right, first_down, second, second_right,
                    second_down);
}

void MpegVideoDecoder::PredictMacroblock(const BlockTargets& t, const PictureBuffer& first,
                                         int32_t first_right, int32_t first_down,
                                         const PictureBuffer* second, int32_t second_right,
                                         int32_t second_down) {
  const int32_t x = placed.x;
  const int32_t y = placed.y;
  const bool wide = mb_columns >= WidePictureColumns;
  const int32_t width = static_cast<int32_t>(mb_columns * 16);
  const int32_t height = static_cast<int32_t>(mb_rows * 16);
  uint8_t chroma_patches[4][PatchPitch * PatchPitch];
  // The first luminance area's next one is always fetched ahead (see Prediction).
  const Prediction p({first.luma.get(), width, height}, x, y, 16,
                     LumaVectorParts(first_right, first_down), true);
  const ChromaAreas pc = ChromaAreasOf(first, x / 2, y / 2, width / 2, height / 2,
                                       ChromaVectorParts(first_right, first_down),
                                       chroma_patches[0], chroma_patches[1]);
  if (wide) {
    Prediction::PrefetchNextArea(pc.cb, pc.pitch, 8);
    Prediction::PrefetchNextArea(pc.cr, pc.pitch, 8);
  }
  if (second == nullptr) {
    kernels->put[1][p.sub_case](t.out[0], t.luma_pitch, p.area, p.pitch);
    const PredictKernel chroma = kernels->put[0][pc.sub_case];
    chroma(t.out[4], t.chroma_pitch, pc.cb, pc.pitch);
    chroma(t.out[5], t.chroma_pitch, pc.cr, pc.pitch);
    return;
  }
  const Prediction q({second->luma.get(), width, height}, x, y, 16,
                     LumaVectorParts(second_right, second_down), wide);
  const ChromaAreas qc = ChromaAreasOf(*second, x / 2, y / 2, width / 2, height / 2,
                                       ChromaVectorParts(second_right, second_down),
                                       chroma_patches[2], chroma_patches[3]);
  if (wide) {
    Prediction::PrefetchNextArea(qc.cb, qc.pitch, 8);
    Prediction::PrefetchNextArea(qc.cr, qc.pitch, 8);
  }
  kernels->bidirectional[1][p.sub_case][q.sub_case](t.out[0], t.luma_pitch, p.area, p.pitch,
                                                    q.area, q.pitch);
  const BidirectionalKernel chroma = kernels->bidirectional[0][pc.sub_case][qc.sub_case];
  chroma(t.out[4], t.chroma_pitch, pc.cb, pc.pitch, qc.cb, qc.pitch);
  chroma(t.out[5], t.chroma_pitch, pc.cr, pc.pitch, qc.cr, qc.pitch);
}

void MpegVideoDecoder::AddResidual(int index) {
  const BlockTargets t = TargetsOfMacroblock();
  WriteTransform<TransformAdd>(*kernels, block, t.out[index],
                               index < 4 ? t.luma_pitch : t.chroma_pitch);
}

void MpegVideoDecoder::SkipMacroblocksP() {
  // A skipped P macroblock is the co-located area of the reference: each run of them
  // within a macroblock row is copied row by row in one go.
  const int32_t columns = static_cast<int32_t>(mb_columns);
  for (int32_t a = macroblock.past_address + 1; a < macroblock.address;) {
    PlaceMacroblock(a);
    const int32_t row_end = a - placed.x / 16 + columns;
    const int32_t end = std::min(macroblock.address, row_end);
    const int32_t count = end - a;
    for (const int index : {0, 4, 5}) {
      const bool luma = index == 0;
      const int32_t size = luma ? 16 : 8;
      const BlockOrigin at = luma ? BlockOrigin{placed.x, placed.y}
                                  : BlockOrigin{placed.x / 2, placed.y / 2};
      const Plane from = PlaneOf(*future_picture, index, mb_columns, mb_rows);
      const uint8_t* source = from.data + static_cast<ptrdiff_t>(at.y) * from.pitch + at.x;
      ptrdiff_t pitch = 0;
      uint8_t* const out = TargetAt(index, at, pitch);
      for (int32_t r = 0; r < size; ++r) {
        std::memcpy(out + r * pitch, source + r * from.pitch, static_cast<size_t>(size * count));
      }
    }
    for (; a < end; ++a) current_picture->motion[a] = MacroblockMotion{0, 0, true};
  }
  macroblock.forward_prev_right = 0;
  macroblock.forward_prev_down = 0;
}

void MpegVideoDecoder::BuildPrediction(const PictureBuffer& reference, int32_t address,
                                       const VectorParts& luma, const VectorParts& chroma) {
  BuildPredictionRun(reference, luma, chroma, nullptr, {}, {}, address, 1);
}

void MpegVideoDecoder::BuildPredictionRun(const PictureBuffer& first, const VectorParts& first_luma,
                                          const VectorParts& first_chroma,
                                          const PictureBuffer* second,
                                          const VectorParts& second_luma,
                                          const VectorParts& second_chroma, int32_t address,
                                          int32_t count) {
  PlaceMacroblock(address);
  const bool wide = mb_columns >= WidePictureColumns;
  // Blocks 0 (the whole 16 × 16 luminance area), 4 and 5.
  for (const int index : {0, 4, 5}) {
    const bool is_luma = index == 0;
    const BlockOrigin at = is_luma ? BlockOrigin{placed.x, placed.y}
                                   : BlockOrigin{placed.x / 2, placed.y / 2};
    const int32_t size = is_luma ? 16 : 8;
    const VectorParts& f = is_luma ? first_luma : first_chroma;
    const VectorParts& b = is_luma ? second_luma : second_chroma;
    const Plane from_first = PlaneOf(first, index, mb_columns, mb_rows);
    ptrdiff_t pitch = 0;
    uint8_t* const out = TargetAt(index, at, pitch);
    // The areas of the run lie side by side, each read in place unless it leaves the plane.
    if (second == nullptr) {
      const PredictKernel kernel = kernels->put[is_luma][SubSampleCase(f.half_x, f.half_y)];
      for (int32_t n = 0; n < count; ++n) {
        const Prediction p(from_first, at.x + n * size, at.y, size, f, wide);
        kernel(out + n * size, pitch, p.area, p.pitch);
      }
      continue;
    }
    const Plane from_second = PlaneOf(*second, index, mb_columns, mb_rows);
    const BidirectionalKernel kernel = kernels->bidirectional[is_luma][SubSampleCase(f.half_x, f.half_y)]
                                                             [SubSampleCase(b.half_x, b.half_y)];
    for (int32_t n = 0; n < count; ++n) {
      const Prediction p(from_first, at.x + n * size, at.y, size, f, wide);
      const Prediction q(from_second, at.x + n * size, at.y, size, b, wide);
      kernel(out + n * size, pitch, p.area, p.pitch, q.area, q.pitch);
    }
  }
}

void MpegVideoDecoder::SkipMacroblocksB() {
  const MacroblockState& mb = macroblock;
  const int32_t forward_scale = picture.full_pel_forward_vector ? 2 : 1;
  const int32_t backward_scale = picture.full_pel_backward_vector ? 2 : 1;
  const int32_t fr = mb.forward_prev_right * forward_scale;
  const int32_t fd = mb.forward_prev_down * forward_scale;
  const int32_t br = mb.backward_prev_right * backward_scale;
  const int32_t bd = mb.backward_prev_down * backward_scale;
  const bool forward = mb.last_motion_forward;
  // Without any last motion (only in a damaged stream) the co-located area of the newer
  // reference is copied, the zero-vector backward prediction.
  const bool real_backward = mb.last_motion_backward;
  const bool backward = real_backward || !forward;
  const VectorParts zero{};
  const VectorParts forward_luma = LumaVectorParts(fr, fd);
  const VectorParts forward_chroma = ChromaVectorParts(fr, fd);
  const VectorParts backward_luma = real_backward ? LumaVectorParts(br, bd) : zero;
  const VectorParts backward_chroma = real_backward ? ChromaVectorParts(br, bd) : zero;
  // By runs within a macroblock row: all take the same vectors.
  const int32_t columns = static_cast<int32_t>(mb_columns);
  for (int32_t a = mb.past_address + 1; a < mb.address;) {
    PlaceMacroblock(a);
    const int32_t count = std::min(mb.address, a - placed.x / 16 + columns) - a;
    if (forward && backward) {
      BuildPredictionRun(*past_picture, forward_luma, forward_chroma, future_picture,
                         backward_luma, backward_chroma, a, count);
    } else if (forward) {
      BuildPredictionRun(*past_picture, forward_luma, forward_chroma, nullptr, {}, {}, a, count);
    } else {
      BuildPredictionRun(*future_picture, backward_luma, backward_chroma, nullptr, {}, {}, a, count);
    }
    a += count;
  }
}

}  // namespace kelmira
