// The macroblock layer (ISO/IEC 11172-2, 2.4.2.7 and 2.4.3.6): address increment, skipped
// macroblocks, type, quantiser, motion codes and vectors, coded block pattern, and the
// reconstruction of each block.
#include "mpeg1/mpeg_video_decoder.h"
#include "mpeg1/start_codes.h"

namespace kelmira {

namespace {

// Escapes past the picture end change nothing but could overflow the address.
constexpr int32_t AddressLimit = 1 << 30;

[[gnu::always_inline]] inline int32_t ReconstructComponent(int32_t& prev, int32_t f, int32_t code, int32_t r) {
  const int32_t complement = (f == 1 || code == 0) ? 0 : f - 1 - r;
  int32_t little = code * f;
  int32_t big = 0;
  if (little > 0) {
    little -= complement;
    big = little - 32 * f;
  } else if (little < 0) {
    little += complement;
    big = little + 32 * f;
  }
  const int32_t candidate = prev + little;
  const int32_t vector = (candidate >= -16 * f && candidate <= 16 * f - 1) ? candidate : prev + big;
  prev = vector;
  return vector;
}

// ReconstructMotionVector, inline for the decoder's own two calls a macroblock.
[[gnu::always_inline]] inline void ReconstructVector(int32_t& right, int32_t& down,
                                                     int32_t& prev_right, int32_t& prev_down,
                                                     int32_t f, bool full_pel,
                                                     int32_t horizontal_code,
                                                     int32_t vertical_code, int32_t horizontal_r,
                                                     int32_t vertical_r) {
  right = ReconstructComponent(prev_right, f, horizontal_code, horizontal_r);
  down = ReconstructComponent(prev_down, f, vertical_code, vertical_r);
  if (full_pel) {
    right *= 2;
    down *= 2;
  }
}

}  // namespace

void ReconstructMotionVector(int32_t& right, int32_t& down, int32_t& prev_right,
                             int32_t& prev_down, int32_t f, bool full_pel,
                             int32_t horizontal_code, int32_t vertical_code,
                             int32_t horizontal_r, int32_t vertical_r) {
  ReconstructVector(right, down, prev_right, prev_down, f, full_pel, horizontal_code,
                    vertical_code, horizontal_r, vertical_r);
}

namespace {

// The type flags of one macroblock; `intra` lives in MacroblockState.
struct MacroblockFlags {
  bool quant = false;
  bool motion_forward = false;
  bool motion_backward = false;
  bool pattern = false;
};

// The reconstructed vectors of one macroblock, in half-pel units after full-pel doubling.
struct MacroblockVectors {
  int32_t forward_right = 0;
  int32_t forward_down = 0;
  int32_t backward_right = 0;
  int32_t backward_down = 0;
};

// Whether the `size` × `size` area at (x, y), plus one sample for a half-sample vector,
// lies inside a `width` × `height` plane.
bool AreaInside(const VectorParts& v, int32_t x, int32_t y, int32_t size, int32_t width,
                int32_t height) {
  x += v.whole_x;
  y += v.whole_y;
  return x >= 0 && y >= 0 && x + size + v.half_x <= width && y + size + v.half_y <= height;
}

}  // namespace

// The steps of one macroblock, in the order ParseMacroblock takes them. A friend of the
// decoder: each step reads and writes its context.
struct MacroblockSteps {
  // Adds the address increment, with stuffing and escapes, to `address`. Returns false for
  // an invalid code (its -1 is added all the same).
  static bool ReadAddressIncrement(MpegVideoDecoder& d) {
    MacroblockState& mb = d.macroblock;
    for (;;) {
      const int32_t v = d.macroblock_vlc.DecodeAddressIncrement();
      if (v == AddressEscape) {
        if (mb.address < AddressLimit) mb.address += 33;
        continue;
      }
      if (v == AddressStuffing) continue;
      mb.address += v;
      return v > 0;
    }
  }

  // Fills the macroblocks the increment jumped over and makes this one the past macroblock.
  // A gap left by an abandoned slice, and any gap in an I picture (whose macroblocks are all
  // coded), is concealed instead.
  static void SkipToAddress(MpegVideoDecoder& d) {
    MacroblockState& mb = d.macroblock;
    if (mb.address - mb.past_address > 1) {
      if (d.macroblocks_lost || d.picture.picture_coding_type == IPicture) {
        d.ConcealMacroblocks(mb.past_address + 1, mb.address);
      } else if (d.picture.picture_coding_type == PPicture) {
        d.SkipMacroblocksP();
      } else if (d.picture.picture_coding_type == BPicture) {
        d.SkipMacroblocksB();
      }
    }
    d.macroblocks_lost = false;
    mb.past_address = mb.address;
  }

  // Reads the type into `f` and macroblock.intra. Returns false for an invalid code.
  static bool ReadMacroblockType(MpegVideoDecoder& d, MacroblockFlags& f) {
    bool& intra = d.macroblock.intra;
    switch (d.picture.picture_coding_type) {
      case IPicture:
        // 00 begins no I type.
        if (d.bit_reader.ShowBits(2) == 0) return false;
        d.macroblock_vlc.DecodeTypeI(f.quant, f.motion_forward, f.motion_backward, f.pattern,
                                      intra);
        break;
      case PPicture:
        d.macroblock_vlc.DecodeTypeP(f.quant, f.motion_forward, f.motion_backward, f.pattern,
                                      intra);
        break;
      case BPicture:
        d.macroblock_vlc.DecodeTypeB(f.quant, f.motion_forward, f.motion_backward, f.pattern,
                                      intra);
        break;
      default:
        break;  // refused at the picture header
    }
    // Every P and B type has at least one flag; the invalid code sets none.
    return intra || f.motion_forward || f.motion_backward || f.pattern;
  }

  // One motion code and, when f is not 1 and the code not 0, its residual. Returns false for
  // an invalid code, whose -1 cannot be told from the valid one by its value.
  [[gnu::always_inline]] static bool ReadMotionCode(MpegVideoDecoder& d, uint32_t f, uint32_t r_size, int32_t& code,
                             int32_t& r) {
    if (!d.motion_vlc.Decode(code)) return false;
    if (f != 1 && code != 0) {
      r = static_cast<int32_t>(d.bit_reader.GetBits(static_cast<int32_t>(r_size)));
    }
    return true;
  }

  // The quantiser scale, the motion codes and the coded block pattern. Returns false at the
  // first invalid code.
  static bool ReadMacroblockFields(MpegVideoDecoder& d, const MacroblockFlags& f) {
    MacroblockState& mb = d.macroblock;
    const PictureHeader& pic = d.picture;
    if (f.quant) {
      d.slice.quantizer_scale = d.bit_reader.GetBits(5);
    }
    if (f.motion_forward &&
        !(ReadMotionCode(d, pic.forward_f, pic.forward_r_size, mb.motion_horizontal_forward_code,
                         mb.motion_horizontal_forward_r) &&
          ReadMotionCode(d, pic.forward_f, pic.forward_r_size, mb.motion_vertical_forward_code,
                         mb.motion_vertical_forward_r))) {
      return false;
    }
    if (f.motion_backward &&
        !(ReadMotionCode(d, pic.backward_f, pic.backward_r_size, mb.motion_horizontal_backward_code,
                         mb.motion_horizontal_backward_r) &&
          ReadMotionCode(d, pic.backward_f, pic.backward_r_size, mb.motion_vertical_backward_code,
                         mb.motion_vertical_backward_r))) {
      return false;
    }
    mb.coded_block_pattern = f.pattern ? d.macroblock_vlc.DecodePattern() : 0;
    return mb.coded_block_pattern >= 0;
  }

  // The forward and the backward vector of this macroblock, from its motion codes.
  [[gnu::always_inline]] static void Forward(MpegVideoDecoder& d, MacroblockVectors& v) {
    MacroblockState& mb = d.macroblock;
    ReconstructVector(v.forward_right, v.forward_down, mb.forward_prev_right,
                      mb.forward_prev_down, static_cast<int32_t>(d.picture.forward_f),
                      d.picture.full_pel_forward_vector, mb.motion_horizontal_forward_code,
                      mb.motion_vertical_forward_code, mb.motion_horizontal_forward_r,
                      mb.motion_vertical_forward_r);
  }
  [[gnu::always_inline]] static void Backward(MpegVideoDecoder& d, MacroblockVectors& v) {
    MacroblockState& mb = d.macroblock;
    ReconstructVector(v.backward_right, v.backward_down, mb.backward_prev_right,
                      mb.backward_prev_down, static_cast<int32_t>(d.picture.backward_f),
                      d.picture.full_pel_backward_vector, mb.motion_horizontal_backward_code,
                      mb.motion_vertical_backward_code, mb.motion_horizontal_backward_r,
                      mb.motion_vertical_backward_r);
  }

  // The vectors of this macroblock and the predictor resets its type calls for.
  static MacroblockVectors ReconstructVectors(MpegVideoDecoder& d, const MacroblockFlags& f) {
    MacroblockState& mb = d.macroblock;
    MacroblockVectors v;
    const uint32_t type = d.picture.picture_coding_type;
    if (type == PPicture) {
      if (f.motion_forward) {
        Forward(d, v);
      } else {
        mb.forward_prev_right = 0;
        mb.forward_prev_down = 0;
      }
    } else if (type == BPicture) {
      if (mb.intra) {
        mb.forward_prev_right = 0;
        mb.forward_prev_down = 0;
        mb.backward_prev_right = 0;
        mb.backward_prev_down = 0;
      } else {
        if (f.motion_forward) Forward(d, v);
        if (f.motion_backward) Backward(d, v);
        mb.last_motion_forward = f.motion_forward;
        mb.last_motion_backward = f.motion_backward;
      }
    }
    return v;
  }

  // Whether the reference holds the whole area that (right, down) points the macroblock at.
  // The macroblock must be placed (PlaceMacroblock).
  static bool VectorInside(const MpegVideoDecoder& d, int32_t right, int32_t down) {
    const int32_t width = static_cast<int32_t>(d.mb_columns) * 16;
    const int32_t height = static_cast<int32_t>(d.mb_rows) * 16;
    const int32_t x = d.placed.x;
    const int32_t y = d.placed.y;
    return AreaInside(LumaVectorParts(right, down), x, y, 16, width, height) &&
           AreaInside(ChromaVectorParts(right, down), x / 2, y / 2, 8, width / 2, height / 2);
  }

  static bool VectorsInside(MpegVideoDecoder& d, const MacroblockFlags& f,
                            const MacroblockVectors& v) {
    if (!f.motion_forward && !f.motion_backward) return true;
    d.PlaceMacroblock(d.macroblock.address);
    return (!f.motion_forward || VectorInside(d, v.forward_right, v.forward_down)) &&
           (!f.motion_backward || VectorInside(d, v.backward_right, v.backward_down));
  }

  // The prediction of a non-intra macroblock, luminance and chrominance; false when its
  // type predicts nothing (a B macroblock without motion).
  static bool PredictMacroblock(MpegVideoDecoder& d, const MacroblockFlags& f,
                                const MacroblockVectors& v,
                                const MpegVideoDecoder::BlockTargets& t) {
    const PictureBuffer* first = d.future_picture;
    const PictureBuffer* second = nullptr;
    int32_t first_right = 0, first_down = 0, second_right = 0, second_down = 0;
    if (f.motion_forward && f.motion_backward) {
      first = d.past_picture;
      first_right = v.forward_right;
      first_down = v.forward_down;
      second = d.future_picture;
      second_right = v.backward_right;
      second_down = v.backward_down;
    } else if (f.motion_forward) {
      // In a P picture the forward reference is the newest reference picture.
      if (d.picture.picture_coding_type == BPicture) first = d.past_picture;
      first_right = v.forward_right;
      first_down = v.forward_down;
    } else if (f.motion_backward) {
      first_right = v.backward_right;
      first_down = v.backward_down;
    } else if (d.picture.picture_coding_type != PPicture) {
      return false;
    }
    d.PredictMacroblock(t, *first, first_right, first_down, second, second_right, second_down);
    return true;
  }

  // Decodes each coded block and writes the six blocks into the current picture. Returns
  // false at the first damaged block.
  static bool ReconstructBlocks(MpegVideoDecoder& d, const MacroblockFlags& f,
                                const MacroblockVectors& v) {
    const MacroblockState& mb = d.macroblock;
    if (mb.intra) {
      const MpegVideoDecoder::BlockTargets t = d.TargetsOfMacroblock();
      for (int i = 0; i < 6; ++i) {
        if (!d.block_decoder.DecodeBlock(i)) return false;
        d.StoreBlock(t.out[i], i < 4 ? t.luma_pitch : t.chroma_pitch);
      }
      return true;
    }
    // The blocks share the macroblock's vector: one prediction of its 16×16 luminance
    // and 8×8 chrominance areas, to which each coded block adds its residual. (A damaged
    // block below loses the whole macroblock to the concealment, so predicting ahead of the
    // blocks changes nothing.)
    const MpegVideoDecoder::BlockTargets t = d.TargetsOfMacroblock();
    const bool predicted = PredictMacroblock(d, f, v, t);
    const int32_t pattern = mb.coded_block_pattern;
    for (int i = 0; i < 6; ++i) {
      if ((pattern & (32 >> i)) == 0) continue;
      if (!d.block_decoder.DecodeBlock(i)) return false;
      if (predicted) d.AddBlock(t.out[i], i < 4 ? t.luma_pitch : t.chroma_pitch);
    }
    return true;
  }
};

int MpegVideoDecoder::ParseMacroblock() {
  using Steps = MacroblockSteps;
  MacroblockState& mb = macroblock;
  // Addresses only grow within a picture; one that does not, or lies outside the picture,
  // comes from damage.
  if (!Steps::ReadAddressIncrement(*this) ||
      static_cast<uint32_t>(mb.address) > mb_rows * mb_columns - 1 ||
      mb.address <= mb.past_address) {
    return -1;
  }
  Steps::SkipToAddress(*this);
  MacroblockFlags flags;
  bool intact =
      Steps::ReadMacroblockType(*this, flags) && Steps::ReadMacroblockFields(*this, flags);
  MacroblockVectors vectors;
  if (intact) {
    vectors = Steps::ReconstructVectors(*this, flags);
    intact = Steps::VectorsInside(*this, flags, vectors) &&
             Steps::ReconstructBlocks(*this, flags, vectors);
  }
  if (!intact) {
    // This macroblock is lost with the rest of its slice; the concealment covers it.
    mb.past_address = mb.address - 1;
    return -1;
  }
  if (mb.intra) mb.last_intra_address = mb.address;
  MacroblockMotion& motion = current_picture->motion[mb.address];
  motion.has_vector = mb.intra || flags.motion_forward || picture.picture_coding_type == PPicture;
  motion.right = static_cast<int16_t>(flags.motion_forward ? vectors.forward_right : 0);
  motion.down = static_cast<int16_t>(flags.motion_forward ? vectors.forward_down : 0);
  return 1;
}

}  // namespace kelmira
