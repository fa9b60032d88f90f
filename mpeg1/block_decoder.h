// Decodes and dequantises one 8×8 block of the current macroblock; the inverse transform
// runs as its samples are written (motion_compensation.cpp).
#pragma once

#include <cstdint>

namespace kelmira {

class BitReader;
class MpegVideoDecoder;

class BlockDecoder {
 public:
  // Thread of the decode step. Block 0-3 luminance, 4 Cb, 5 Cr. Leaves the dequantised
  // coefficients in the decoder's block.coefficients, with the block.shape (and position)
  // that tells which of them may be non-zero, for the transform that writes the samples;
  // updates the DC predictor of an intra block. Refills the reader (may block on the source) when fewer
  // than 100 words are left, and throws the reader's message text at the end of the data.
  // Never reads outside the reader's buffered words, whatever the stream holds: a block
  // ends once its scan position passes 63, and an invalid DC size code reads as size 0.
  // Returns false when the block was damaged that way or by an invalid coefficient code;
  // its values are then still defined but meaningless.
  bool DecodeBlock(int index);
  // Thread of the decode step. Rebuilds the weights below from the decoder's two matrices:
  // called whenever either changes (and once they hold their defaults).
  void MatricesChanged();

  MpegVideoDecoder* decoder = nullptr;
  BitReader* bit_reader = nullptr;
  // Quantiser scale × matrix weight for every scale 0-31, by scan position: [0] intra,
  // [1] non-intra. A coefficient's dequantisation is then one multiply by its level.
  alignas(64) uint16_t weights[2][32][64] = {};
};

}  // namespace kelmira
