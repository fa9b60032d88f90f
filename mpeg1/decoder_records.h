// Header records, macroblock and block state, and picture buffers of the MPEG-1 decoder.
#pragma once

#include <cstdint>
#include <memory>

#include "mpeg1/bit_reader.h"

namespace kelmira {

class VideoFrame;

struct GopHeader {
  bool drop_frame_flag = false;
  uint32_t time_code_hours = 0;
  uint32_t time_code_minutes = 0;
  uint32_t time_code_seconds = 0;
  uint32_t time_code_pictures = 0;
  bool closed_gop = false;
  bool broken_link = false;
  PayloadBuffer extension_data;
  PayloadBuffer user_data;
};

struct PictureHeader {
  uint32_t temporal_reference = 0;
  uint32_t picture_coding_type = 0;  // 1 I, 2 P, 3 B, 4 D
  uint32_t vbv_delay = 0;
  bool full_pel_forward_vector = false;
  uint32_t forward_r_size = 0;
  uint32_t forward_f = 1;
  bool full_pel_backward_vector = false;
  uint32_t backward_r_size = 0;
  uint32_t backward_f = 1;
  PayloadBuffer extra_information;
  PayloadBuffer extension_data;
  PayloadBuffer user_data;
};

struct SliceHeader {
  uint32_t vertical_position = 0;
  uint32_t quantizer_scale = 0;
  PayloadBuffer extra_information;
};

struct MacroblockState {
  int32_t address = 0;
  int32_t past_address = 0;
  bool intra = false;
  bool last_motion_forward = false;
  bool last_motion_backward = false;
  int32_t last_intra_address = 0;
  int32_t forward_prev_right = 0;
  int32_t forward_prev_down = 0;
  int32_t backward_prev_right = 0;
  int32_t backward_prev_down = 0;
};

// Which coefficients of the block last decoded may be non-zero, which picks its transform:
// any (Full), only rows 0-3 and columns 0-3 (Low), only the one at `position` (Single), or
// only the DC term (Dc, whose transform is one value).
enum class BlockShape : uint8_t { Full, Low, Single, Dc };

struct BlockState {
  // Raster order: row × 8 + column. Aligned, so that the clear before each block is a few
  // vector stores (not a string store) and no row of the transform's loads splits a line.
  alignas(64) int16_t coefficients[64] = {};
  BlockShape shape = BlockShape::Full;
  uint8_t position = 0;  // of a Single block's coefficient
  int16_t dc_predictor_y = 0;
  int16_t dc_predictor_cb = 0;
  int16_t dc_predictor_cr = 0;
};

// Lock bits of a picture buffer.
constexpr uint32_t HeldAsPast = 2;
constexpr uint32_t HeldAsFuture = 4;

// What a picture's macroblock was decoded with, for the concealment of its neighbours and of
// the co-located macroblock of the next picture: its forward vector (half-pel units, after
// full-pel doubling; 0 for an intra or skipped P macroblock).
struct MacroblockMotion {
  int16_t right = 0;
  int16_t down = 0;
  bool has_vector = false;  // decoded with a forward vector (or none needed, as intra)
};

struct PictureBuffer {
  std::unique_ptr<uint8_t[]> luma;  // W × H, pitch W
  std::unique_ptr<uint8_t[]> cb;    // W/2 × H/2, pitch W/2
  std::unique_ptr<uint8_t[]> cr;    // W/2 × H/2, pitch W/2
  VideoFrame* frame = nullptr;      // the pooled copy, from finishing to submitting
  // `frame` stays locked until the picture is displayed: a B picture decoded straight into
  // it, or a picture copied into it row by row as it is decoded.
  bool frame_locked = false;
  uint32_t locks = 0;               // HeldAsPast | HeldAsFuture; 0 = free
  // Display slot from the picture's group and temporal reference (DecoderContext::group).
  std::unique_ptr<MacroblockMotion[]> motion;  // one a macroblock, in address order
  int64_t slot = 0;
  int64_t group_number = 0;  // group headers read before this picture's
  bool output = false;       // given its time (and its frame submitted) since its claim
};

}  // namespace kelmira
