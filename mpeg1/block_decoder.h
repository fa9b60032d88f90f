// Decodes, dequantises and inverse-transforms one 8×8 block of the current macroblock.
#pragma once

#include <cstdint>

namespace kelmira {

class BitReader;
class MpegVideoDecoder;

class BlockDecoder {
 public:
  // Thread of the decode step. Block 0-3 luminance, 4 Cb, 5 Cr. Leaves the intra samples
  // (before clamping) or the residual in the decoder's block.coefficients. Never reads
  // outside the reader's buffered words, whatever the stream holds.
  void DecodeBlock(int index);

  MpegVideoDecoder* decoder = nullptr;
  BitReader* bit_reader = nullptr;
};

}  // namespace kelmira
