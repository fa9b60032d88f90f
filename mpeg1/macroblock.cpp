// The macroblock layer (ISO/IEC 11172-2, 2.4.2.7 and 2.4.3.6): address increment, skipped
// macroblocks, type, quantiser, motion codes and vectors, coded block pattern, and the
// reconstruction of each block.
#include <bit>
#include <type_traits>

#include "mpeg1/block_transform.h"
#include "mpeg1/mpeg_video_decoder.h"
#include "mpeg1/start_codes.h"

namespace kelmira {

namespace {

// Escapes past the picture end change nothing but could overflow the address.
constexpr int32_t AddressLimit = 1 << 30;

// One component: the code's step (|code| - 1) × f + r + 1 in its direction, added to the
// predictor and taken back into the f × 32 wide range when it leaves it. Written without
// branches: the code's sign and whether it is 0 follow no pattern from one component to the
// next, so branches on them were mispredicted about every other macroblock.
[[gnu::always_inline]] inline int32_t ReconstructComponent(int32_t& prev, int32_t f, int32_t code, int32_t r) {
  const int32_t negative = code >> 31;        // 0 or -1
  const int32_t coded = -(code != 0);         // 0 or -1
  const int32_t complement = (f - 1 - r) & coded & -(f != 1);
  // Negating by the sign: (x ^ negative) - negative is x, or -x for a negative code.
  const int32_t little = code * f - ((complement ^ negative) - negative);
  const int32_t range = 32 * f;
  const int32_t big = (little - ((range ^ negative) - negative)) & coded;
  const int32_t candidate = prev + little;
  // candidate within -16 f … 16 f - 1, as one unsigned compare.
  const bool inside = static_cast<uint32_t>(candidate + 16 * f) < static_cast<uint32_t>(range);
  const int32_t vector = inside ? candidate : prev + big;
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
  right = ReconstructComponent(prev_right, f, horizontal_code, horizontal_r) << full_pel;
  down = ReconstructComponent(prev_down, f, vertical_code, vertical_r) << full_pel;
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

// One motion code and its residual as read (the residual is 0 where none is sent).
struct MotionCode {
  int32_t code = 0;
  int32_t r = 0;
};

// What the header of one macroblock holds after its address: type, the motion codes
// (horizontal, vertical) of each direction, and the coded block pattern.
struct MacroblockHeader {
  MacroblockFlags flags;
  MotionCode forward[2];
  MotionCode backward[2];
  int32_t pattern = 0;
};

// The reconstructed vectors of one macroblock, in half-pel units after full-pel doubling.
struct MacroblockVectors {
  int32_t forward_right = 0;
  int32_t forward_down = 0;
  int32_t backward_right = 0;
  int32_t backward_down = 0;
};

// Words from the reader's cursor on that a header read through RegisterBits may touch.
// Without address escapes or stuffing a header is at most 99 bits: an 11-bit increment, a
// 6-bit type, the 5-bit quantiser, four 11-bit motion codes with 6-bit residuals and a 9-bit
// pattern. Begun up to 31 bits into the cursor's word, that consumes at most 130 bits, and
// RegisterBits reads the two words after the first 63 bits past its position: up to word 7.
constexpr int32_t HeaderWords = 8;

}  // namespace

// The steps of one macroblock, in the order ParseMacroblock takes them. A friend of the
// decoder: each step reads and writes its context.
struct MacroblockSteps {
  // Adds the address increment, with stuffing and escapes, to `address`. Returns false for
  // an invalid code (its -1 is added all the same).
  template <class Bits>
  static bool ReadAddressIncrement(MpegVideoDecoder& d, Bits& bits) {
    MacroblockState& mb = d.macroblock;
    for (;;) {
      const int32_t v = d.macroblock_vlc.DecodeAddressIncrement(bits);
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
  template <class Bits>
  static bool ReadMacroblockType(MpegVideoDecoder& d, Bits& bits, MacroblockFlags& f) {
    bool& intra = d.macroblock.intra;
    const MacroblockTypeEntry* table = nullptr;
    switch (d.picture.picture_coding_type) {
      case IPicture:
        // 00 begins no I type.
        if (bits.ShowBits(2) == 0) return false;
        MacroblockVlc::DecodeTypeI(bits, f.quant, f.motion_forward, f.motion_backward,
                                   f.pattern, intra);
        return true;
      case PPicture:
        table = d.macroblock_vlc.p_type_table;
        break;
      case BPicture:
        table = d.macroblock_vlc.b_type_table;
        break;
      default:
        return false;  // refused at the picture header
    }
    const MacroblockTypeEntry& e = MacroblockVlc::LookUpType(bits, table);
    f.quant = e.quant;
    f.motion_forward = e.motion_forward;
    f.motion_backward = e.motion_backward;
    f.pattern = e.pattern;
    intra = e.intra;
    // Every P and B type has at least one flag; the invalid code sets none.
    return intra || f.motion_forward || f.motion_backward || f.pattern;
  }

  // One motion code and, when f is not 1 and the code not 0, its residual. Returns false for
  // an invalid code, whose -1 cannot be told from the valid one by its value.
  // From registers the code and its residual come from one look at the next 32 bits and
  // are skipped at once: whether a residual follows (the code is not 0) is then a mask,
  // not a branch, which went either way at random. (f is 1 << r_size.)
  template <class Bits>
  [[gnu::always_inline]] static bool ReadMotionCode(const MpegVideoDecoder& d, Bits& bits,
                                                    uint32_t f, uint32_t r_size, MotionCode& m) {
    if constexpr (std::is_same_v<Bits, RegisterBits>) {
      const uint32_t peek = bits.ShowBits(32);
      const ShortVlcEntry e = d.motion_vlc.motion_table[peek >> 21];
      if (e.length == 0) return false;
      m.code = e.value;
      // 0 to 6 bits; a shift by 31 - n of the value shifted down by one gives 0 for none.
      const uint32_t n = r_size & (0u - (e.value != 0));
      m.r = static_cast<int32_t>(peek << e.length >> 1 >> (31 - n));
      bits.AdvanceUnchecked(e.length + static_cast<int>(n));
    } else {
      if (!d.motion_vlc.Decode(bits, m.code)) return false;
      if (f != 1 && m.code != 0) m.r = static_cast<int32_t>(bits.GetBits(static_cast<int32_t>(r_size)));
    }
    return true;
  }

  // The quantiser scale, the motion codes and the coded block pattern. Returns false at the
  // first invalid code.
  template <class Bits>
  static bool ReadMacroblockFields(MpegVideoDecoder& d, Bits& bits, MacroblockHeader& h) {
    const PictureHeader& pic = d.picture;
    const MacroblockFlags& f = h.flags;
    if (f.quant) {
      d.slice.quantizer_scale = bits.GetBits(5);
    }
    if (f.motion_forward &&
        !(ReadMotionCode(d, bits, pic.forward_f, pic.forward_r_size, h.forward[0]) &&
          ReadMotionCode(d, bits, pic.forward_f, pic.forward_r_size, h.forward[1]))) {
      return false;
    }
    if (f.motion_backward &&
        !(ReadMotionCode(d, bits, pic.backward_f, pic.backward_r_size, h.backward[0]) &&
          ReadMotionCode(d, bits, pic.backward_f, pic.backward_r_size, h.backward[1]))) {
      return false;
    }
    h.pattern = f.pattern ? MacroblockVlc::DecodePattern(bits) : 0;
    return h.pattern >= 0;
  }

  // The header from the address increment to the coded block pattern, with the skipped
  // macroblocks before this one filled. Returns -1 for an invalid increment or an address
  // outside the picture or not after the previous one (nothing filled), 0 for an invalid
  // code after it, 1 when the header is intact.
  template <class Bits>
  static int ReadHeader(MpegVideoDecoder& d, Bits& bits, MacroblockHeader& h) {
    MacroblockState& mb = d.macroblock;
    // Addresses only grow within a picture; one that does not, or lies outside the picture,
    // comes from damage.
    if (!ReadAddressIncrement(d, bits) ||
        static_cast<uint32_t>(mb.address) > d.mb_rows * d.mb_columns - 1 ||
        mb.address <= mb.past_address) {
      return -1;
    }
    SkipToAddress(d);
    return ReadMacroblockType(d, bits, h.flags) && ReadMacroblockFields(d, bits, h) ? 1 : 0;
  }

  // The forward and the backward vector of this macroblock, from its motion codes.
  [[gnu::always_inline]] static void Forward(MpegVideoDecoder& d, const MacroblockHeader& h,
                                             MacroblockVectors& v) {
    MacroblockState& mb = d.macroblock;
    ReconstructVector(v.forward_right, v.forward_down, mb.forward_prev_right,
                      mb.forward_prev_down, static_cast<int32_t>(d.picture.forward_f),
                      d.picture.full_pel_forward_vector, h.forward[0].code, h.forward[1].code,
                      h.forward[0].r, h.forward[1].r);
  }
  [[gnu::always_inline]] static void Backward(MpegVideoDecoder& d, const MacroblockHeader& h,
                                              MacroblockVectors& v) {
    MacroblockState& mb = d.macroblock;
    ReconstructVector(v.backward_right, v.backward_down, mb.backward_prev_right,
                      mb.backward_prev_down, static_cast<int32_t>(d.picture.backward_f),
                      d.picture.full_pel_backward_vector, h.backward[0].code, h.backward[1].code,
                      h.backward[0].r, h.backward[1].r);
  }

  // The vectors of this macroblock and the predictor resets its type calls for.
  static MacroblockVectors ReconstructVectors(MpegVideoDecoder& d, const MacroblockHeader& h) {
    MacroblockState& mb = d.macroblock;
    const MacroblockFlags& f = h.flags;
    MacroblockVectors v;
    const uint32_t type = d.picture.picture_coding_type;
    if (type == PPicture) {
      if (f.motion_forward) {
        Forward(d, h, v);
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
        if (f.motion_forward) Forward(d, h, v);
        if (f.motion_backward) Backward(d, h, v);
        mb.last_motion_forward = f.motion_forward;
        mb.last_motion_backward = f.motion_backward;
      }
    }
    return v;
  }

  // Whether the reference holds the whole area that (right, down) points the macroblock at:
  // its 16 × 16 luminance samples plus the one more a half-sample vector takes. Its
  // chrominance areas then lie inside too (their vector is half of it, rounded toward zero,
  // on planes of half the size), so they need no check of their own. The macroblock must be
  // placed (PlaceMacroblock).
  static bool VectorInside(const MpegVideoDecoder& d, int32_t right, int32_t down) {
    const int32_t width = static_cast<int32_t>(d.mb_columns) * 16;
    const int32_t height = static_cast<int32_t>(d.mb_rows) * 16;
    const VectorParts v = LumaVectorParts(right, down);
    // 0 <= x <= width - 16 - half_x, as one unsigned compare; the same for y.
    return static_cast<uint32_t>(d.placed.x + v.whole_x) <= static_cast<uint32_t>(width - 16 - v.half_x) &&
           static_cast<uint32_t>(d.placed.y + v.whole_y) <= static_cast<uint32_t>(height - 16 - v.half_y);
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
  static bool ReconstructBlocks(MpegVideoDecoder& d, const MacroblockHeader& h,
                                const MacroblockVectors& v) {
    const MpegVideoDecoder::BlockTargets t = d.TargetsOfMacroblock();
    const DecoderKernels& k = *d.kernels;
    const ptrdiff_t pitch[6] = {t.luma_pitch,   t.luma_pitch,   t.luma_pitch,
                                t.luma_pitch,   t.chroma_pitch, t.chroma_pitch};
    if (d.macroblock.intra) {
      for (int i = 0; i < 6; ++i) {
        if (!d.block_decoder.DecodeBlock(i)) return false;
        WriteTransform<TransformStore>(k, d.block, t.out[i], pitch[i]);
      }
      return true;
    }
    // The blocks share the macroblock's vector: one prediction of its 16×16 luminance
    // and 8×8 chrominance areas, to which each coded block adds its residual. (A damaged
    // block below loses the whole macroblock to the concealment, so predicting ahead of the
    // blocks changes nothing.)
    const bool predicted = PredictMacroblock(d, h.flags, v, t);
    // Only the coded blocks, found from the pattern's bits (block 0 the highest): a branch
    // on each of the six bits would follow no pattern.
    for (uint32_t coded = static_cast<uint32_t>(h.pattern) << 26; coded != 0;) {
      const int i = std::countl_zero(coded);
      coded ^= 0x80000000u >> i;
      if (!d.block_decoder.DecodeBlock(i)) return false;
      if (predicted) WriteTransform<TransformAdd>(k, d.block, t.out[i], pitch[i]);
    }
    return true;
  }
};

int MpegVideoDecoder::ParseMacroblock() {
  using Steps = MacroblockSteps;
  MacroblockState& mb = macroblock;
  MacroblockHeader header;
  int read = -1;
  bool registers = false;
  // The header is read from registers when its words are all buffered and its increment
  // begins no escape or stuffing (0000 0001), whose repeats have no bound; otherwise, and
  // at the end of the data, through the reader and its checks.
  if (bit_reader.words_left >= HeaderWords) {
    RegisterBits bits(bit_reader);
    if (bits.ShowBits(8) != 1) {
      registers = true;
      read = Steps::ReadHeader(*this, bits, header);
      bits.Finish();
    }
  }
  if (!registers) read = Steps::ReadHeader(*this, bit_reader, header);
  if (read < 0) return -1;
  const MacroblockFlags& flags = header.flags;
  bool intact = read > 0;
  MacroblockVectors vectors;
  if (intact) {
    vectors = Steps::ReconstructVectors(*this, header);
    intact = Steps::VectorsInside(*this, flags, vectors) &&
             Steps::ReconstructBlocks(*this, header, vectors);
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
