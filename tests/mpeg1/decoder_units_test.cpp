// Picture buffers and display order, timestamps, motion-vector reconstruction, prediction
// rounding and skipped macroblocks, driven directly on a decoder context.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "engine/frame_pool.h"
#include "mpeg1/inverse_dct.h"
#include "mpeg1/mpeg_video_decoder.h"
#include "tests/mpeg1/decoder_test_access.h"
#include "tools/decode_sink.h"

namespace kelmira {
namespace {

// A decoder over no source (the constructor reads nothing), sized `columns` × `rows`
// macroblocks, with its buffers and pool made as a sequence header makes them.
struct DecoderFixture {
  explicit DecoderFixture(uint32_t columns = 2, uint32_t rows = 2)
      : sink([this](const VideoFrame& frame, const PictureView& view) {
          submitted.push_back({frame.timestamp, view.y[0]});
        }),
        decoder(nullptr, &sink, 80000) {
    context.mb_columns = columns;
    context.mb_rows = rows;
    context.frame_rate_x1000 = 30000;
    decoder.AllocatePictureBuffers(columns * 16, rows * 16);
    FrameFormat granted;
    sink.GetFramePool()->Configure({3, columns * 16, rows * 16}, granted);
    sink.GetFramePool()->Allocate();
  }
  uint32_t LumaPitch() const { return context.mb_columns * 16; }
  void Fill(PictureBuffer& picture, uint8_t value) {
    const size_t n = static_cast<size_t>(context.mb_columns) * 16 * context.mb_rows * 16;
    std::fill(picture.luma.get(), picture.luma.get() + n, value);
    std::fill(picture.cb.get(), picture.cb.get() + n / 4, value);
    std::fill(picture.cr.get(), picture.cr.get() + n / 4, value);
  }
  // Decodes a "picture" of `type` whose every sample is `tag`, and displays it.
  void DecodeAndDisplay(uint32_t type, uint8_t tag) {
    context.current_picture = decoder.ClaimPictureBuffer();
    Fill(*context.current_picture, tag);
    context.picture.picture_coding_type = type;
    decoder.DisplayPicture();
  }
  void EndOfStream() {
    context.current_picture = context.future_picture;
    decoder.OutputPicture();
  }

  struct Submitted {
    int64_t timestamp;
    uint8_t tag;
  };
  std::vector<Submitted> submitted;
  DecodeSink sink;
  MpegVideoDecoder decoder;
  DecoderContext& context = DecoderTestAccess::Context(decoder);
};

TEST(DisplayOrder, ReferencePicturesMoveBehindTheirBPictures) {
  DecoderFixture f;
  // Decoding order I0 P3 B1 B2 P6 B4 B5, each tagged with its display number.
  const std::vector<std::pair<uint32_t, uint8_t>> decoding = {
      {1, 0}, {2, 3}, {3, 1}, {3, 2}, {2, 6}, {3, 4}, {3, 5}};
  std::vector<size_t> submitted_after;
  for (const auto& [type, tag] : decoding) {
    f.DecodeAndDisplay(type, tag);
    submitted_after.push_back(f.submitted.size());
  }
  f.EndOfStream();
  std::vector<int> order;
  for (const auto& s : f.submitted) order.push_back(s.tag);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  // I0 leaves only when P3 is finished; P6 only at the end.
  EXPECT_EQ(submitted_after, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(f.submitted.front().timestamp, 0);
}

TEST(DisplayOrder, AtMostTwoBuffersAreHeld) {
  DecoderFixture f;
  for (int i = 0; i < 40; ++i) {
    f.DecodeAndDisplay(i % 3 == 0 ? 2 : 3, static_cast<uint8_t>(i));
    if (i == 0) continue;
    int held = 0;
    for (const auto& buffer : f.context.picture_ring) held += buffer->locks != 0 ? 1 : 0;
    EXPECT_LE(held, 2);
  }
}

TEST(DisplayOrder, DestroyedDecoderReturnsTheHeldFrame) {
  DecodeSink sink(nullptr);
  FramePool* pool = sink.GetFramePool();
  {
    MpegVideoDecoder decoder(nullptr, &sink, 80000);
    DecoderContext& context = DecoderTestAccess::Context(decoder);
    context.mb_columns = context.mb_rows = 1;
    context.frame_rate_x1000 = 25000;
    decoder.AllocatePictureBuffers(16, 16);
    FrameFormat granted;
    pool->Configure({3, 16, 16}, granted);
    pool->Allocate();
    context.current_picture = decoder.ClaimPictureBuffer();
    context.picture.picture_coding_type = 1;
    decoder.DisplayPicture();  // held as the future reference, with its frame
    ASSERT_NE(context.future_picture->frame, nullptr);
    EXPECT_EQ(context.future_picture->frame->use_count, 1);
  }
  for (size_t i = 0; i < pool->FrameCount(); ++i) EXPECT_EQ(pool->Frame(i)->use_count, 0);
}

TEST(Timestamps, FromPictureRateCode) {
  struct Case {
    uint32_t code;
    uint32_t rate;
    std::vector<int64_t> first;
  };
  const Case cases[] = {
      {1, 23976, {0, 417083, 834167, 1251251}},
      {2, 24000, {0, 416666, 833333, 1250000}},
      {3, 25000, {0, 400000, 800000, 1200000}},
      {4, 29970, {0, 333667, 667334, 1001001}},
      {5, 30000, {0, 333333, 666666, 1000000}},
      {6, 50000, {0, 200000, 400000, 600000}},
      {7, 59940, {0, 166833, 333667, 500500}},
      {8, 60000, {0, 166666, 333333, 500000}},
      {0, 30000, {0, 333333, 666666, 1000000}},
      {9, 30000, {0, 333333, 666666, 1000000}},
      {15, 30000, {0, 333333, 666666, 1000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(MpegVideoDecoder::FrameRateFromCode(c.code), c.rate);
    DecoderFixture f;
    f.context.frame_rate_x1000 = c.rate;
    for (int i = 0; i < 4; ++i) f.DecodeAndDisplay(3 - (i == 0 ? 2 : 0), 0);  // I then B
    f.EndOfStream();
    ASSERT_EQ(f.submitted.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.submitted[i].timestamp, c.first[i]) << i;
  }
}

TEST(MotionVectors, ReconstructionWrapsIntoRange) {
  struct Case {
    int32_t f;
    bool full_pel;
    int32_t prev;
    int32_t code;
    int32_t r;
    int32_t vector;      // passed to prediction
    int32_t predictor;   // stored afterwards
  };
  const Case cases[] = {
      {1, false, 15, 1, 0, -16, -16},   // leaves the range and wraps
      {1, false, 0, -16, 0, -16, -16},
      {1, false, -16, -1, 0, 15, 15},
      {1, false, 3, 0, 7, 3, 3},        // code 0 keeps the prediction, residual unused
      {2, false, -30, -2, 1, 30, 30},   // complement 0, little -4, wraps to 30
      {2, true, -30, -2, 1, 60, 30},    // full-pel doubles only what is passed on
      {4, false, 10, 3, 2, 21, 21},     // complement 1, little 11
      {4, false, -10, -3, 0, -19, -19}, // complement 3, little -9
      {64, false, 0, 16, 63, -1024, -1024},  // the widest range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "f " << c.f << " prev " << c.prev << " code " << c.code);
    int32_t right = 0, down = 0;
    int32_t prev_right = c.prev, prev_down = c.prev;
    ReconstructMotionVector(right, down, prev_right, prev_down, c.f, c.full_pel, c.code, c.code,
                            c.r, c.r);
    EXPECT_EQ(right, c.vector);
    EXPECT_EQ(down, c.vector);
    EXPECT_EQ(prev_right, c.predictor);
    EXPECT_EQ(prev_down, c.predictor);
  }
}

TEST(MotionVectors, PartsForLumaAndChroma) {
  struct Case {
    int32_t v;
    VectorParts luma;
    VectorParts chroma;
  };
  const Case cases[] = {
      {-3, {-2, -2, 1, 1}, {-1, -1, 1, 1}},
      {3, {1, 1, 1, 1}, {0, 0, 1, 1}},
      {-1, {-1, -1, 1, 1}, {0, 0, 0, 0}},
      {4, {2, 2, 0, 0}, {1, 1, 0, 0}},
      {-6, {-3, -3, 0, 0}, {-2, -2, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    const VectorParts l = LumaVectorParts(c.v, c.v);
    const VectorParts ch = ChromaVectorParts(c.v, c.v);
    EXPECT_EQ((std::vector<int>{l.whole_x, l.whole_y, l.half_x, l.half_y}),
              (std::vector<int>{c.luma.whole_x, c.luma.whole_y, c.luma.half_x, c.luma.half_y}));
    EXPECT_EQ((std::vector<int>{ch.whole_x, ch.whole_y, ch.half_x, ch.half_y}),
              (std::vector<int>{c.chroma.whole_x, c.chroma.whole_y, c.chroma.half_x,
                                c.chroma.half_y}));
  }
}

// The macroblock layer checks a vector against the luminance plane only: wherever its
// luminance area (16 samples and the half-sample one) lies inside, so do the chrominance
// areas (8 samples, the chrominance half-sample one, on the plane of half the width). One
// axis at a time, over every vector the widest f allows after full-pel doubling.
TEST(MotionVectors, ChrominanceAreaLiesInsideWhereverTheLuminanceAreaDoes) {
  for (const int32_t width : {16, 32, 48, 720, 1920}) {
    for (int32_t x = 0; x < width; x += 16) {
      for (int32_t v = -2048; v <= 2047; ++v) {
        const VectorParts l = LumaVectorParts(v, v);
        const VectorParts c = ChromaVectorParts(v, v);
        const int32_t lx = x + l.whole_x;
        const int32_t cx = x / 2 + c.whole_x;
        if (lx < 0 || lx + 16 + l.half_x > width) continue;
        ASSERT_TRUE(cx >= 0 && cx + 8 + c.half_x <= width / 2)
            << "width " << width << " x " << x << " vector " << v;
      }
    }
  }
}

// Sets reference samples so that R(x, y) = 10 and R(x + dx, y + dy) = 13 around block 0.
struct PredictionFixture : DecoderFixture {
  PredictionFixture() {
    past = context.picture_ring[0].get();
    future = context.picture_ring[1].get();
    context.current_picture = context.picture_ring[2].get();
    context.past_picture = past;
    context.future_picture = future;
    Fill(*past, 0);
    Fill(*future, 0);
    Fill(*context.current_picture, 77);
    context.macroblock.address = 0;
  }
  uint8_t& Luma(PictureBuffer* p, int x, int y) { return p->luma[y * LumaPitch() + x]; }
  uint8_t Out(int x, int y) { return Luma(context.current_picture, x, y); }
  PictureBuffer* past;
  PictureBuffer* future;
};

// The standard's prediction, one sample at a time: the listed reference samples (all others
// 0) and the sample of the current picture that results. Comments give the design's old
// value where the rule changed.
TEST(Prediction, WorkedRoundingExamples) {
  enum Path { ForwardP, SkippedB, Bidirectional };
  struct Sample {
    bool past;  // otherwise the future reference
    int x, y;
    uint8_t value;
  };
  struct Case {
    const char* what;
    Path path;
    int forward_right, forward_down, backward_right, backward_down;
    bool forward, backward;  // directions of a skipped B macroblock
    std::vector<Sample> samples;
    int x, y;  // the sample checked (macroblock 0; bidirectional on block 1, x 8..15)
    int expected;
  };
  const Case cases[] = {
      {"horizontal half sample", ForwardP, 1, 0, 0, 0, false, false,
       {{false, 0, 0, 10}, {false, 1, 0, 13}}, 0, 0, 12},
      {"vertical half sample", ForwardP, 0, 1, 0, 0, false, false,
       {{false, 0, 0, 10}, {false, 0, 1, 13}}, 0, 0, 12},
      {"diagonal: four samples, (43 + 2) >> 2", ForwardP, 1, 1, 0, 0, false, false,
       {{false, 0, 0, 10}, {false, 1, 0, 10}, {false, 0, 1, 10}, {false, 1, 1, 11}}, 0, 0, 10},
      {"diagonal with other neighbours (was 12 from two samples)", ForwardP, 1, 1, 0, 0, false,
       false, {{false, 0, 0, 10}, {false, 1, 0, 200}, {false, 0, 1, 200}, {false, 1, 1, 13}},
       0, 0, 106},
      {"skipped B, same diagonal (was 11, truncating two samples)", SkippedB, 1, 1, 0, 0, true,
       false, {{true, 0, 0, 10}, {true, 1, 0, 200}, {true, 0, 1, 200}, {true, 1, 1, 13}}, 0, 0,
       106},
      {"skipped B, horizontal half sample rounds (was 11)", SkippedB, 1, 0, 0, 0, true, false,
       {{true, 0, 0, 10}, {true, 1, 0, 13}}, 0, 0, 12},
      {"skipped B, both directions round: (10 + 13 + 1) >> 1 (was 11)", SkippedB, 0, 0, 0, 0,
       true, true, {{true, 0, 0, 10}, {false, 0, 0, 13}}, 0, 0, 12},
      {"bidirectional, whole samples: (10 + 13 + 1) >> 1 (was 11)", Bidirectional, 2, 0, -2,
       0, false, false, {{true, 9, 0, 10}, {false, 7, 0, 13}}, 8, 0, 12},
      {"bidirectional (3, 0) and (-1, 0) use their half samples: 12 and 14 (was 11)",
       Bidirectional, 3, 0, -1, 0, false, false,
       {{true, 9, 0, 10}, {true, 10, 0, 13}, {false, 7, 0, 13}, {false, 8, 0, 14}}, 8, 0, 13},
      {"bidirectional diagonal halves", Bidirectional, 1, 1, 1, 1, false, false,
       {{true, 8, 0, 1}, {true, 9, 0, 2}, {true, 8, 1, 2}, {true, 9, 1, 2},
        {false, 8, 0, 0}, {false, 9, 0, 0}, {false, 8, 1, 0}, {false, 9, 1, 1}}, 8, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PredictionFixture f;
    for (const Sample& s : c.samples) f.Luma(s.past ? f.past : f.future, s.x, s.y) = s.value;
    auto& mb = f.context.macroblock;
    mb.address = 0;
    switch (c.path) {
      case ForwardP:
        f.context.picture.picture_coding_type = 2;
        f.decoder.PredictMacroblock(*f.future, c.forward_right, c.forward_down, nullptr, 0, 0);
        break;
      case SkippedB:
        f.context.picture.picture_coding_type = 3;
        mb.forward_prev_right = c.forward_right;
        mb.forward_prev_down = c.forward_down;
        mb.backward_prev_right = c.backward_right;
        mb.backward_prev_down = c.backward_down;
        mb.last_motion_forward = c.forward;
        mb.last_motion_backward = c.backward;
        mb.past_address = -1;
        mb.address = 1;  // macroblock 0 is skipped
        f.decoder.SkipMacroblocksB();
        break;
      case Bidirectional:
        f.context.picture.picture_coding_type = 3;
        f.decoder.PredictMacroblock(*f.past, c.forward_right, c.forward_down, f.future,
                                    c.backward_right, c.backward_down);
        break;
    }
    EXPECT_EQ(f.Out(c.x, c.y), c.expected);
  }
}

// A block coded only in its DC term whose 64 transform outputs are `value` (limited to
// -256..255): 8 × value, as the transform's two products scale by 1/8 with no rounding loss.
void SetDcBlock(BlockState& b, int value) {
  std::fill(std::begin(b.coefficients), std::end(b.coefficients), int16_t{0});
  b.coefficients[0] = static_cast<int16_t>(8 * value);
  b.shape = BlockShape::Dc;
  ASSERT_EQ(InverseDct::DcOutput(8 * value), std::clamp(value, -256, 255));
}

// Random coefficients of shape `shape` (DecodeBlock's meaning), and the residual their
// transform gives.
std::array<int16_t, 64> SetRandomBlock(BlockState& b, BlockShape shape, std::mt19937& random) {
  std::fill(std::begin(b.coefficients), std::end(b.coefficients), int16_t{0});
  b.shape = shape;
  b.position = static_cast<uint8_t>(shape == BlockShape::Single ? random() % 64 : 0);
  for (int i = 0; i < 64; ++i) {
    const bool may = shape == BlockShape::Full || (shape == BlockShape::Low && (i & 0x24) == 0) ||
                     (shape == BlockShape::Single && i == b.position) || (shape == BlockShape::Dc && i == 0);
    if (may) b.coefficients[i] = static_cast<int16_t>(static_cast<int>(random() % 1201) - 600);
  }
  std::array<int16_t, 64> residual;
  std::copy(std::begin(b.coefficients), std::end(b.coefficients), residual.begin());
  InverseDct::IdctFull(residual.data());
  return residual;
}

TEST(Prediction, ClampingOfIntraValuesAndResiduals) {
  struct Case {
    int prediction;
    int residual;
    int expected;
  };
  const Case residual_cases[] = {{100, -200, 0}, {100, 200, 255}, {100, 55, 155}, {0, 0, 0}};
  for (const Case& c : residual_cases) {
    PredictionFixture f;
    f.context.picture.picture_coding_type = 2;
    f.Fill(*f.future, static_cast<uint8_t>(c.prediction));
    SetDcBlock(f.context.block, c.residual);
    f.decoder.PredictMacroblock(*f.future, 0, 0, nullptr, 0, 0);
    f.decoder.AddResidual(0);
    EXPECT_EQ(f.Out(3, 5), c.expected) << c.prediction << " + " << c.residual;
  }
  const std::pair<int, int> intra_cases[] = {{-5, 0}, {300, 255}, {0, 0}, {255, 255}, {17, 17}};
  for (const auto& [value, expected] : intra_cases) {
    PredictionFixture f;
    SetDcBlock(f.context.block, value);
    f.decoder.WriteIntraBlock(3);
    EXPECT_EQ(f.Out(12, 12), expected) << value;
    EXPECT_EQ(f.Out(7, 7), 77) << "block 3 only";
  }
}

// Each block of a macroblock, stored (intra) or added, writes its own 8 × 8 area of its
// own plane and nothing else, at the first and at the last macroblock of the picture.
TEST(Prediction, EachBlockWritesItsOwnArea) {
  for (bool intra : {true, false}) {
    for (int address : {0, 3}) {
      for (int index = 0; index < 6; ++index) {
        SCOPED_TRACE(testing::Message() << (intra ? "intra" : "residual") << " macroblock "
                                        << address << " block " << index);
        PredictionFixture f;
        f.context.macroblock.address = address;
        SetDcBlock(f.context.block, intra ? 200 : 20);
        if (intra) {
          f.decoder.WriteIntraBlock(index);
        } else {
          f.decoder.AddResidual(index);
        }
        const int mb_x = address % 2, mb_y = address / 2;
        for (int plane = 0; plane < 3; ++plane) {
          PictureBuffer& p = *f.context.current_picture;
          const uint8_t* samples = plane == 0 ? p.luma.get() : plane == 1 ? p.cb.get() : p.cr.get();
          const int size = plane == 0 ? 32 : 16;
          const bool mine = plane == 0 ? index < 4 : index == 3 + plane;
          const int x0 = plane == 0 ? mb_x * 16 + 8 * (index & 1) : mb_x * 8;
          const int y0 = plane == 0 ? mb_y * 16 + 8 * (index >> 1) : mb_y * 8;
          for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
              const bool inside = mine && x >= x0 && x < x0 + 8 && y >= y0 && y < y0 + 8;
              ASSERT_EQ(samples[y * size + x], inside ? (intra ? 200 : 97) : 77)
                  << "plane " << plane << " at " << x << "," << y;
            }
          }
        }
      }
    }
  }
}

// A vector's split for a plane, written out: luminance whole = v >> 1, half = v & 1;
// chrominance the same on v / 2 truncated toward zero.
struct RuleParts {
  int whole_x, whole_y, half_x, half_y;
};
RuleParts PartsOf(int right, int down, bool luma) {
  if (!luma) {
    right /= 2;
    down /= 2;
  }
  return {right >> 1, down >> 1, right & 1, down & 1};
}

// The one-direction prediction sample at (x, y) of a `size` × `size` plane, the rule written
// out plainly; a reference position outside the plane reads the nearest edge sample.
int RuleSample(const uint8_t* plane, int size, int x, int y, const RuleParts& p) {
  const auto at = [&](int dx, int dy) {
    const int cx = std::clamp(x + p.whole_x + dx, 0, size - 1);
    const int cy = std::clamp(y + p.whole_y + dy, 0, size - 1);
    return int{plane[cy * size + cx]};
  };
  const int a = at(0, 0), beside = at(p.half_x, 0), below = at(0, p.half_y);
  const int diagonal = at(p.half_x, p.half_y);
  if (p.half_x && p.half_y) return (a + beside + below + diagonal + 2) >> 2;
  if (p.half_x || p.half_y) return (a + diagonal + 1) >> 1;
  return a;
}

// The specialised prediction loops against the rule written out sample by sample, on
// random pictures, for every half-flag case of each direction, with and without residual,
// luma and chroma, one direction and two, by the macroblock's path (its whole luminance
// and both chrominance areas predicted, then a block's residual added).
TEST(Prediction, SpecialisedLoopsMatchTheRule) {
  std::mt19937 random(7);
  PredictionFixture f;
  const uint32_t pitch = f.LumaPitch();
  const size_t n = pitch * f.context.mb_rows * 16;
  for (PictureBuffer* picture : {f.past, f.future}) {
    for (size_t i = 0; i < n; ++i) picture->luma[i] = static_cast<uint8_t>(random());
    for (size_t i = 0; i < n / 4; ++i) picture->cb[i] = static_cast<uint8_t>(random());
    for (size_t i = 0; i < n / 4; ++i) picture->cr[i] = static_cast<uint8_t>(random());
  }
  f.context.macroblock.address = 3;  // bottom-right macroblock, vectors point up-left
  for (bool both : {false, true}) {
    f.context.picture.picture_coding_type = both ? 3 : 2;
    for (int right = -9; right <= 0; ++right) {
      for (int down = -9; down <= 0; ++down) {
        for (bool not_coded : {true, false}) {
          // Every shape of block, so each form of the fused transform adds its residual.
          const BlockShape shapes[] = {BlockShape::Full, BlockShape::Low, BlockShape::Single, BlockShape::Dc};
          const std::array<int16_t, 64> residual =
              SetRandomBlock(f.context.block, shapes[(right * 3 + down) & 3], random);
          // The backward vector runs over the four half-flag cases against each forward one.
          const int back_right = -4 + (right & 1) - (down & 1);
          const int back_down = -6 + (down & 1) - (right & 1);
          for (int index : {2, 4}) {
            const bool luma = index < 4;
            const PictureBuffer* forward_ref = both ? f.past : f.future;
            const PictureBuffer* second = both ? f.future : nullptr;
            f.decoder.PredictMacroblock(*forward_ref, right, down, second, back_right, back_down);
            if (!not_coded) f.decoder.AddResidual(index);
            const RuleParts fp = PartsOf(right, down, luma);
            const RuleParts bp = PartsOf(back_right, back_down, luma);
            const int plane_pitch = luma ? pitch : pitch / 2;  // square planes: also the height
            // The block's own luminance area, or both chrominance blocks (Cr without a residual).
            const int last = luma ? index : 5;
            for (int written = index; written <= last; ++written) {
              const int x0 = written < 4 ? 16 + 8 * (written & 1) : 8;
              const int y0 = written < 4 ? 16 + 8 * (written >> 1) : 8;
              const auto plane = [written](const PictureBuffer* p) {
                return written < 4 ? p->luma.get() : written == 4 ? p->cb.get() : p->cr.get();
              };
              const uint8_t* out = plane(f.context.current_picture);
              for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                  int q = RuleSample(plane(forward_ref), plane_pitch, x0 + x, y0 + y, fp);
                  if (both) q = (q + RuleSample(plane(f.future), plane_pitch, x0 + x, y0 + y, bp) + 1) >> 1;
                  if (!not_coded && written == index) q = std::clamp(q + residual[y * 8 + x], 0, 255);
                  ASSERT_EQ(out[(y0 + y) * plane_pitch + x0 + x], q)
                      << "vector " << right << "," << down << (both ? " two directions" : "")
                      << " block " << written << " at " << x << "," << y;
                }
              }
            }
          }
        }
      }
    }
  }
}

// A damaged vector far outside the reference reads the reference's nearest edge samples
// (and nothing outside its planes: ASan), in every direction and for skipped macroblocks.
TEST(Prediction, VectorsFarOutsideTheReferenceReadTheNearestEdge) {
  struct Case {
    int right;
    int down;
  };
  const Case cases[] = {{-4000, 0}, {4000, 4000}, {0, -2049}, {2047, -3}, {-31, 33}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vector " << c.right << "," << c.down);
    PredictionFixture f;
    // Samples that differ along both axes, so an edge read from the wrong row or column shows.
    const auto paint = [](PictureBuffer& p, int seed) {
      for (int i = 0; i < 32 * 32; ++i) p.luma[i] = static_cast<uint8_t>(seed + (i % 32) * 3 + (i / 32) * 7);
      for (int i = 0; i < 16 * 16; ++i) {
        p.cb[i] = static_cast<uint8_t>(seed + (i % 16) * 5 + (i / 16) * 11);
        p.cr[i] = static_cast<uint8_t>(seed + 100 + (i % 16) * 13 + (i / 16) * 2);
      }
    };
    paint(*f.past, 20);
    paint(*f.future, 90);
    uint8_t* const out_luma = f.context.current_picture->luma.get();
    const auto expect_block = [&](int index, const PictureBuffer* forward, const PictureBuffer* backward,
                                  const char* what) {
      const bool luma = index < 4;
      const int size = luma ? 32 : 16;
      const int x0 = luma ? 8 * (index & 1) : 0;
      const int y0 = luma ? 8 * (index >> 1) : 0;
      const auto plane = [index](const PictureBuffer* p) {
        return index < 4 ? p->luma.get() : index == 4 ? p->cb.get() : p->cr.get();
      };
      const uint8_t* out = index < 4 ? out_luma : plane(f.context.current_picture);
      for (int y = y0; y < y0 + 8; ++y) {
        for (int x = x0; x < x0 + 8; ++x) {
          int q = RuleSample(plane(forward), size, x, y, PartsOf(c.right, c.down, luma));
          if (backward != nullptr) {
            q = (q + RuleSample(plane(backward), size, x, y, PartsOf(-c.right, -c.down, luma)) + 1) >> 1;
          }
          ASSERT_EQ(out[y * size + x], q) << what << " block " << index << " at " << x << "," << y;
        }
      }
    };
    f.context.picture.picture_coding_type = 2;
    f.decoder.PredictMacroblock(*f.future, c.right, c.down, nullptr, 0, 0);
    for (int index = 0; index < 6; ++index) expect_block(index, f.future, nullptr, "one direction");
    f.context.picture.picture_coding_type = 3;
    f.decoder.PredictMacroblock(*f.past, c.right, c.down, f.future, -c.right, -c.down);
    for (int index = 0; index < 6; ++index) expect_block(index, f.past, f.future, "B both, macroblock path");
    // Skipped B macroblocks 0 to 3 with both directions: the same rule over 16 × 16.
    auto& mb = f.context.macroblock;
    mb.last_motion_forward = mb.last_motion_backward = true;
    mb.forward_prev_right = c.right;
    mb.forward_prev_down = c.down;
    mb.backward_prev_right = -c.right;
    mb.backward_prev_down = -c.down;
    mb.past_address = -1;
    mb.address = 4;
    f.decoder.SkipMacroblocksB();
    for (int index = 0; index < 4; ++index) expect_block(index, f.past, f.future, "skipped B");
  }
}

TEST(SkippedMacroblocks, PPictureCopiesTheFutureReferenceAndResetsPredictors) {
  PredictionFixture f;
  f.context.picture.picture_coding_type = 2;
  f.Fill(*f.future, 42);
  f.context.macroblock.forward_prev_right = 5;
  f.context.macroblock.forward_prev_down = -3;
  f.context.macroblock.past_address = 0;
  f.context.macroblock.address = 3;  // 1 and 2 are skipped
  f.decoder.SkipMacroblocksP();
  EXPECT_EQ(f.Out(16, 0), 42);   // macroblock 1
  EXPECT_EQ(f.Out(15, 31), 42);  // macroblock 2
  EXPECT_EQ(f.Out(0, 0), 77);    // macroblock 0 untouched
  EXPECT_EQ(f.Out(31, 31), 77);  // macroblock 3 untouched
  EXPECT_EQ(f.context.current_picture->cb[8], 42);
  EXPECT_EQ(f.context.macroblock.forward_prev_right, 0);
  EXPECT_EQ(f.context.macroblock.forward_prev_down, 0);
}

TEST(SkippedMacroblocks, BPictureUsesTheLastMotionDirections) {
  struct Case {
    bool forward;
    bool backward;
    int expected;  // past is 10, future 21
  };
  const Case cases[] = {{true, false, 10}, {false, true, 21}, {true, true, 16},
                        {false, false, 21}};  // no direction known: the newer reference
  for (const Case& c : cases) {
    PredictionFixture f;
    f.context.picture.picture_coding_type = 3;
    f.Fill(*f.past, 10);
    f.Fill(*f.future, 21);
    auto& mb = f.context.macroblock;
    mb.last_motion_forward = c.forward;
    mb.last_motion_backward = c.backward;
    mb.forward_prev_right = 2;
    mb.backward_prev_down = -2;
    mb.past_address = 0;
    mb.address = 2;
    f.decoder.SkipMacroblocksB();
    EXPECT_EQ(f.Out(20, 5), c.expected) << c.forward << c.backward;
    EXPECT_EQ(f.context.current_picture->cr[8 + 3 * 16], c.expected);
    EXPECT_EQ(mb.forward_prev_right, 2) << "B skips keep the predictors";
  }
}

// Runs of skipped macroblocks over two macroblock rows of a wider picture, predicted a row's
// run at a time: every sample against the rule, with vectors that keep each run inside the
// reference, and ones that take the last macroblocks of a row (or all) over its edges.
TEST(SkippedMacroblocks, RunsAcrossRowsMatchTheRule) {
  struct Case {
    uint32_t type;
    bool forward;
    bool backward;
    int right, down, back_right, back_down;  // prediction vectors (B only)
  };
  const Case cases[] = {
      {2, false, false, 0, 0, 0, 0},       {3, true, false, -3, 1, 0, 0},
      {3, false, true, 0, 0, 5, -2},       {3, true, true, 1, -1, -2, 3},
      {3, true, true, 9, 0, -7, 0},        // the last macroblock of each row reads past its edge
      {3, true, true, 40, -50, -33, 70},   // every area outside
  };
  std::mt19937 random(23);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " vectors " << c.right << ","
                                    << c.down << " " << c.back_right << "," << c.back_down);
    DecoderFixture wide(4, 2);
    DecoderContext& d = wide.context;
    PictureBuffer* const past = d.picture_ring[0].get();
    PictureBuffer* const future = d.picture_ring[1].get();
    d.current_picture = d.picture_ring[2].get();
    d.past_picture = past;
    d.future_picture = future;
    const int width = 64;
    const int height = 32;
    for (PictureBuffer* p : {past, future}) {
      for (int i = 0; i < width * height; ++i) p->luma[i] = static_cast<uint8_t>(random());
      for (int i = 0; i < width * height / 4; ++i) p->cb[i] = static_cast<uint8_t>(random());
      for (int i = 0; i < width * height / 4; ++i) p->cr[i] = static_cast<uint8_t>(random());
    }
    wide.Fill(*d.current_picture, 77);
    d.picture.picture_coding_type = c.type;
    auto& mb = d.macroblock;
    mb.last_motion_forward = c.forward;
    mb.last_motion_backward = c.backward;
    mb.forward_prev_right = c.right;
    mb.forward_prev_down = c.down;
    mb.backward_prev_right = c.back_right;
    mb.backward_prev_down = c.back_down;
    mb.past_address = 1;
    mb.address = 7;  // 2-3 of the first row and 4-6 of the second are skipped
    if (c.type == 2) {
      wide.decoder.SkipMacroblocksP();
    } else {
      wide.decoder.SkipMacroblocksB();
    }
    for (int plane = 0; plane < 3; ++plane) {
      const bool luma = plane == 0;
      const int w = luma ? width : width / 2;
      const int h = luma ? height : height / 2;
      const auto samples = [plane](const PictureBuffer* p) {
        return plane == 0 ? p->luma.get() : plane == 1 ? p->cb.get() : p->cr.get();
      };
      const auto rule = [&](const PictureBuffer* p, int x, int y, const RuleParts& v) {
        const auto at = [&](int dx, int dy) {
          const int cx = std::clamp(x + v.whole_x + dx, 0, w - 1);
          const int cy = std::clamp(y + v.whole_y + dy, 0, h - 1);
          return int{samples(p)[cy * w + cx]};
        };
        const int a = at(0, 0), beside = at(v.half_x, 0), below = at(0, v.half_y);
        const int diagonal = at(v.half_x, v.half_y);
        if (v.half_x && v.half_y) return (a + beside + below + diagonal + 2) >> 2;
        if (v.half_x || v.half_y) return (a + diagonal + 1) >> 1;
        return a;
      };
      const int mb_size = luma ? 16 : 8;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const int address = y / mb_size * 4 + x / mb_size;
          int expected = 77;
          if (address >= 2 && address <= 6) {
            const RuleParts fp = PartsOf(c.right, c.down, luma);
            const RuleParts bp = PartsOf(c.back_right, c.back_down, luma);
            if (c.type == 2) {
              expected = rule(future, x, y, RuleParts{0, 0, 0, 0});
            } else if (c.forward && c.backward) {
              expected = (rule(past, x, y, fp) + rule(future, x, y, bp) + 1) >> 1;
            } else {
              expected = c.forward ? rule(past, x, y, fp) : rule(future, x, y, bp);
            }
          }
          ASSERT_EQ(samples(d.current_picture)[y * w + x], expected)
              << "plane " << plane << " at " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelmira
