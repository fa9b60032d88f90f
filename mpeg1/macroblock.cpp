// The macroblock layer (ISO/IEC 11172-2, 2.4.2.7 and 2.4.3.6): address increment, skipped
// macroblocks, type, quantiser, motion codes and vectors, coded block pattern, and the
// reconstruction of each block.
#include "mpeg1/mpeg_video_decoder.h"
#include "mpeg1/start_codes.h"

namespace kelmira {

namespace {

// Escapes past the picture end change nothing but could overflow the address.
constexpr int32_t AddressLimit = 1 << 30;

int32_t ReconstructComponent(int32_t& prev, int32_t f, int32_t code, int32_t r) {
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

}  // namespace

void ReconstructMotionVector(int32_t& right, int32_t& down, int32_t& prev_right,
                             int32_t& prev_down, int32_t f, bool full_pel,
                             int32_t horizontal_code, int32_t vertical_code,
                             int32_t horizontal_r, int32_t vertical_r) {
  right = ReconstructComponent(prev_right, f, horizontal_code, horizontal_r);
  down = ReconstructComponent(prev_down, f, vertical_code, vertical_r);
  if (full_pel) {
    right *= 2;
    down *= 2;
  }
}

void MpegVideoDecoder::ReconstructForward(int32_t& right, int32_t& down) {
  ReconstructMotionVector(right, down, macroblock.forward_prev_right, macroblock.forward_prev_down,
                          static_cast<int32_t>(picture.forward_f), picture.full_pel_forward_vector,
                          macroblock.motion_horizontal_forward_code,
                          macroblock.motion_vertical_forward_code,
                          macroblock.motion_horizontal_forward_r,
                          macroblock.motion_vertical_forward_r);
}

void MpegVideoDecoder::ReconstructBackward(int32_t& right, int32_t& down) {
  ReconstructMotionVector(
      right, down, macroblock.backward_prev_right, macroblock.backward_prev_down,
      static_cast<int32_t>(picture.backward_f), picture.full_pel_backward_vector,
      macroblock.motion_horizontal_backward_code, macroblock.motion_vertical_backward_code,
      macroblock.motion_horizontal_backward_r, macroblock.motion_vertical_backward_r);
}

int MpegVideoDecoder::ParseMacroblock() {
  MacroblockState& mb = macroblock;
  for (;;) {
    const int32_t v = macroblock_vlc.DecodeAddressIncrement();
    if (v == AddressEscape) {
      if (mb.address < AddressLimit) mb.address += 33;
      continue;
    }
    if (v == AddressStuffing) continue;
    mb.address += v;
    break;
  }
  if (static_cast<uint32_t>(mb.address) > mb_rows * mb_columns - 1) return -1;

  const uint32_t type = picture.picture_coding_type;
  if (mb.address - mb.past_address > 1) {
    if (type == PPicture) {
      SkipMacroblocksP();
    } else if (type == BPicture) {
      SkipMacroblocksB();
    }
  }
  mb.past_address = mb.address;

  bool quant = false;
  bool motion_forward = false;
  bool motion_backward = false;
  bool pattern = false;
  switch (type) {
    case IPicture:
      macroblock_vlc.DecodeTypeI(quant, motion_forward, motion_backward, pattern, mb.intra);
      break;
    case PPicture:
      macroblock_vlc.DecodeTypeP(quant, motion_forward, motion_backward, pattern, mb.intra);
      break;
    case BPicture:
      macroblock_vlc.DecodeTypeB(quant, motion_forward, motion_backward, pattern, mb.intra);
      break;
    case DPicture:
      throw "Not supported - D Frame";
    default:
      break;  // refused at the picture header
  }

  if (quant) {
    if (bit_reader.words_left < 2) bit_reader.Refill();
    slice.quantizer_scale = bit_reader.GetBits(5);
  }
  const int32_t forward_r_size = static_cast<int32_t>(picture.forward_r_size);
  const int32_t backward_r_size = static_cast<int32_t>(picture.backward_r_size);
  if (motion_forward) {
    mb.motion_horizontal_forward_code = motion_vlc.DecodeMotionCode();
    if (picture.forward_f != 1 && mb.motion_horizontal_forward_code != 0) {
      if (bit_reader.words_left < 2) bit_reader.Refill();
      mb.motion_horizontal_forward_r = static_cast<int32_t>(bit_reader.GetBits(forward_r_size));
    }
    mb.motion_vertical_forward_code = motion_vlc.DecodeMotionCode();
    if (picture.forward_f != 1 && mb.motion_vertical_forward_code != 0) {
      if (bit_reader.words_left < 2) bit_reader.Refill();
      mb.motion_vertical_forward_r = static_cast<int32_t>(bit_reader.GetBits(forward_r_size));
    }
  }
  if (motion_backward) {
    mb.motion_horizontal_backward_code = motion_vlc.DecodeMotionCode();
    if (picture.backward_f != 1 && mb.motion_horizontal_backward_code != 0) {
      if (bit_reader.words_left < 2) bit_reader.Refill();
      mb.motion_horizontal_backward_r = static_cast<int32_t>(bit_reader.GetBits(backward_r_size));
    }
    mb.motion_vertical_backward_code = motion_vlc.DecodeMotionCode();
    if (picture.backward_f != 1 && mb.motion_vertical_backward_code != 0) {
      if (bit_reader.words_left < 2) bit_reader.Refill();
      mb.motion_vertical_backward_r = static_cast<int32_t>(bit_reader.GetBits(backward_r_size));
    }
  }
  mb.coded_block_pattern = pattern ? macroblock_vlc.DecodePattern() : 0;

  int32_t forward_right = 0;
  int32_t forward_down = 0;
  int32_t backward_right = 0;
  int32_t backward_down = 0;
  if (type == PPicture) {
    if (motion_forward) {
      ReconstructForward(forward_right, forward_down);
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
      if (motion_forward) ReconstructForward(forward_right, forward_down);
      if (motion_backward) ReconstructBackward(backward_right, backward_down);
      mb.last_motion_forward = motion_forward;
      mb.last_motion_backward = motion_backward;
    }
  }

  for (int i = 0; i < 6; ++i) {
    const bool coded = mb.intra || (mb.coded_block_pattern & (32 >> i)) != 0;
    if (coded) block_decoder.DecodeBlock(i);
    const bool not_coded = !coded;
    if (mb.intra) {
      WriteIntraBlock(i);
    } else if (motion_forward && motion_backward) {
      PredictBidirectional(i, forward_right, forward_down, backward_right, backward_down, not_coded);
    } else if (motion_forward) {
      PredictForward(i, forward_right, forward_down, not_coded);
    } else if (type == PPicture) {
      PredictForward(i, 0, 0, not_coded);
    } else if (motion_backward) {
      PredictBackward(i, backward_right, backward_down, not_coded);
    }
  }
  if (mb.intra) mb.last_intra_address = mb.address;
  return 1;
}

}  // namespace kelmira
