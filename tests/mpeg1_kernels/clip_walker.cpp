/*
 * Moves from start code to start code, with headers setting the picture type, dimensions and
 * quantizer matrices that the slices after them rely on. A slice decodes macroblocks until it
 * meets 23 zero bits, each one advancing a running address that shows whether the picture was
 * covered. Blocks go through the real block decoder, which shares its context with the walker. The
 * first failure recorded ends the loops, and the counts gathered so far are still returned.
 */
#include "tests/mpeg1_kernels/clip_walker.h"

#include <sstream>

#include "mpeg1/vlc_tables.h"
#include "tests/mpeg1_kernels/kernel_rig.h"

namespace kelmira::test {

namespace {

class Walker {
 public:
  explicit Walker(const std::vector<uint8_t>& video, std::vector<BlockStart>* starts)
      : rig(video, static_cast<uint32_t>(video.size()) + 4096),
        d(rig.Context()),
        r(rig.Reader()),
        starts(starts) {}

  WalkResult Run() {
    try {
      while (result.failure.empty() && r.NextStartCode() == 1) {
        const uint32_t code = r.ShowBits(32);
        r.SkipWord();
        if (code == 0x000001B3) {
          SequenceHeader();
        } else if (code == 0x00000100) {
          // Must come before PictureHeader, which resets the last_address this check reads.
          EndPicture();
          PictureHeader();
        } else if (code >= 0x00000101 && code <= 0x000001AF && picture_type >= 1 &&
                   picture_type <= 3) {
          Slice(code & 0xFF);
        } else if (code == 0x000001B7) {
          EndPicture();
          if (r.at_end && r.words_left <= 1) break;
        }
      }
    } catch (const char* message) {
      // The end of the data after the last start code is where the walk stops.
      if (!r.at_end) Fail(message);
    }
    // Closes a final picture that no sequence end code followed; after one, in_picture is already
    // false and this does nothing.
    EndPicture();
    return result;
  }

 private:
  void Fail(const std::string& what) {
    std::ostringstream s;
    s << what << " at bit " << rig.StreamBitPosition() << ", picture "
      << result.pictures[0] + result.pictures[1] + result.pictures[2] << ", address " << address;
    if (result.failure.empty()) result.failure = s.str();
  }

  void SequenceHeader() {
    const uint32_t width = r.GetBits(12);
    const uint32_t height = r.GetBits(12);
    // Partial macroblocks count as whole ones: 360x270 gives 23 columns and 17 rows, so 391.
    mb_columns = static_cast<int32_t>((width + 15) / 16);
    mb_count = mb_columns * static_cast<int32_t>((height + 15) / 16);
    r.SkipBits(4 + 4 + 18 + 1 + 10 + 1);
    if (r.GetBit() != 0) {
      for (int k = 0; k < 64; ++k) d.intra_quantizer_matrix[zigzag[k]] = static_cast<uint8_t>(r.GetBits(8));
    }
    if (r.GetBit() != 0) {
      for (int k = 0; k < 64; ++k) d.non_intra_quantizer_matrix[zigzag[k]] = static_cast<uint8_t>(r.GetBits(8));
    }
    d.block_decoder.MatricesChanged();
  }

  void PictureHeader() {
    r.SkipBits(10);
    picture_type = static_cast<int>(r.GetBits(3));
    r.SkipBits(16);
    if (picture_type == 2 || picture_type == 3) {
      r.SkipBits(1);
      // The residual length is one less than the coded value, so 1 means no residual bits and 3
      // means two.
      forward_r_size = static_cast<int>(r.GetBits(3)) - 1;
    }
    if (picture_type == 3) {
      r.SkipBits(1);
      backward_r_size = static_cast<int>(r.GetBits(3)) - 1;
    }
    r.ReadExtraInformation();
    // Type 4 is counted here but never marked in_picture, and Run passes over its slices.
    if (picture_type >= 1 && picture_type <= 4) ++result.pictures[picture_type - 1];
    in_picture = picture_type >= 1 && picture_type <= 3;
    last_address = -1;
  }

  void EndPicture() {
    if (in_picture && last_address == mb_count - 1) ++result.complete_pictures;
    in_picture = false;
  }

  void MotionCode(int r_size) {
    const int32_t code = d.motion_vlc.DecodeMotionCode();
    // A zero motion code carries no residual. Vectors are not rebuilt, so the residual bits are
    // just stepped over.
    if (r_size > 0 && code != 0) r.SkipBits(r_size);
  }

  void Slice(uint32_t vertical_position) {
    d.slice.quantizer_scale = r.GetBits(5);
    r.ReadExtraInformation();
    // One before the row's first macroblock, so an increment of 1 lands on it: with 22 columns,
    // row 3 starts from 43 and reaches 44.
    address = (static_cast<int32_t>(vertical_position) - 1) * mb_columns - 1;
    // At least two below every address; -1 would look like the direct neighbour of address 0.
    d.macroblock.last_intra_address = -2;
    while (result.failure.empty() && !r.PeekEquals(23, 0)) Macroblock();
    if (result.failure.empty()) last_address = address;
  }

  void Macroblock() {
    // Stuffing adds nothing and each escape adds 33 before the final increment: one escape and
    // then 5 moves 38 on.
    for (;;) {
      const int32_t v = d.macroblock_vlc.DecodeAddressIncrement();
      if (v == AddressStuffing) continue;
      if (v == AddressEscape) {
        address += 33;
        continue;
      }
      if (v < 0) return Fail("invalid address increment");
      address += v;
      break;
    }
    if (address >= mb_count) return Fail("address past the picture");
    bool quant, forward, backward, pattern, intra;
    if (picture_type == 1) {
      // No type code is all zeros at this length, so bad data is caught before a decode call that
      // reports no error.
      if (r.ShowBits(2) == 0) return Fail("invalid I type");
      d.macroblock_vlc.DecodeTypeI(quant, forward, backward, pattern, intra);
    } else if (picture_type == 2) {
      if (r.ShowBits(6) == 0) return Fail("invalid P type");
      d.macroblock_vlc.DecodeTypeP(quant, forward, backward, pattern, intra);
    } else {
      if (r.ShowBits(6) == 0) return Fail("invalid B type");
      d.macroblock_vlc.DecodeTypeB(quant, forward, backward, pattern, intra);
    }
    if (quant) d.slice.quantizer_scale = r.GetBits(5);
    if (forward) {
      MotionCode(forward_r_size);
      MotionCode(forward_r_size);
    }
    if (backward) {
      MotionCode(backward_r_size);
      MotionCode(backward_r_size);
    }
    int32_t cbp = 0;
    if (pattern) {
      cbp = d.macroblock_vlc.DecodePattern();
      if (cbp < 0) return Fail("invalid coded block pattern");
    }
    d.macroblock.intra = intra;
    d.macroblock.address = address;
    for (int i = 0; i < 6; ++i) {
      // Bit 5 stands for block 0 and bit 0 for block 5: a pattern of 36 codes blocks 0 and 3.
      // Intra macroblocks carry all six.
      if (!intra && (cbp & (32 >> i)) == 0) continue;
      if (starts != nullptr) {
        starts->push_back({rig.StreamBitPosition(), CoefficientStart(i, intra), intra, i});
      }
      d.block_decoder.DecodeBlock(i);
      ++result.blocks;
    }
    // Set after the blocks, so that during decoding it still names the previous intra macroblock.
    if (intra) d.macroblock.last_intra_address = address;
    ++result.macroblocks;
  }

  // The bit after an intra block's DC differential, or the block's first bit.
  int64_t CoefficientStart(int index, bool intra) {
    const int64_t here = rig.StreamBitPosition();
    if (!intra) return here;
    const uint32_t x = r.ShowBits(16);
    // Only peeks, leaving the bits for DecodeBlock. The entry's value is the differential's bit
    // count: a 3-bit code of value 4 puts the coefficients 7 bits on.
    const VlcEntry e = index < 4 ? dc_size_luma_table[x >> 9] : dc_size_chroma_table[x >> 8];
    return here + e.length + (e.length != 0 ? e.value : 0);
  }

  // Must stay declared before d and r, which are initialised from it.
  DecoderRig rig;
  DecoderContext& d;
  BitReader& r;
  std::vector<BlockStart>* starts;
  WalkResult result;
  int32_t mb_columns = 0;
  int32_t mb_count = 0;
  int picture_type = 0;
  int forward_r_size = 0;
  int backward_r_size = 0;
  bool in_picture = false;
  int32_t address = 0;
  int32_t last_address = -1;
};

}  // namespace

WalkResult WalkClip(const std::vector<uint8_t>& video, std::vector<BlockStart>* starts) {
  return Walker(video, starts).Run();
}

}  // namespace kelmira::test
