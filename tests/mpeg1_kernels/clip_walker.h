// Walks a video elementary stream through every macroblock of every picture with the
// kernels alone (bit reader, VLC tables, block decoding), without reconstruction: a table
// with a wrong code shows as a slice that does not end where its picture's macroblocks do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelmira::test {

// Where a block's coefficient codes begin (after the DC differential of an intra block).
struct BlockStart {
  int64_t block_bit;        // the block's first bit
  int64_t coefficient_bit;  // its first run/level code
  bool intra;
  int index;                // 0-3 luminance, 4 Cb, 5 Cr
};

struct WalkResult {
  int pictures[4] = {};      // I, P, B, D by coding type 1-4
  int complete_pictures = 0; // whose macroblocks reached the last address exactly
  int64_t macroblocks = 0;
  int64_t blocks = 0;
  std::string failure;       // empty when every slice ended at its picture's macroblocks
};

// `starts`, when given, receives the coefficient start of every block.
WalkResult WalkClip(const std::vector<uint8_t>& video, std::vector<BlockStart>* starts = nullptr);

}  // namespace kelmira::test
