// The sequence, group-of-pictures, picture and slice header layers (ISO/IEC 11172-2, 2.4.2).
#include <algorithm>
#include <new>

#include "engine/frame_pool.h"
#include "engine/video_source.h"
#include "mpeg1/default_matrices.h"
#include "mpeg1/mpeg_video_decoder.h"
#include "mpeg1/start_codes.h"

namespace kelmira {

namespace {

constexpr uint32_t FramePoolCount = 3;
constexpr uint32_t SequenceExtensionId = 1;
const char* const NotMpeg1Video = "Not supported - MPEG-2 video";

// The optional extension and user-data payloads that may follow a header. ISO/IEC 13818-2
// video follows every sequence header with a sequence extension (identifier 1 after the
// extension start code); its pictures cannot be decoded as MPEG-1, so it is refused there.
void ReadExtensionAndUserData(BitReader& reader, PayloadBuffer& extension, PayloadBuffer& user,
                              bool after_sequence_header = false) {
  if (reader.ShowBits(32) == ExtensionStartCode) {
    reader.SkipWord();
    if (after_sequence_header && reader.ShowBits(4) == SequenceExtensionId) throw NotMpeg1Video;
    extension.reset();
    extension = reader.ReadUntilStartCode();
  }
  if (reader.ShowBits(32) == UserDataStartCode) {
    reader.SkipWord();
    user.reset();
    user = reader.ReadUntilStartCode();
  }
}

void ReadMatrix(BitReader& reader, uint8_t* matrix) {
  for (int k = 0; k < 64; ++k) matrix[zigzag[k]] = static_cast<uint8_t>(reader.GetBits(8));
}

}  // namespace

int MpegVideoDecoder::ParseSequenceHeader() {
  bit_reader.SkipWord();
  const uint32_t width = bit_reader.GetBits(12);
  const uint32_t height = bit_reader.GetBits(12);
  const bool after_end = sequence_end_seen;
  sequence_end_seen = false;
  // Within a sequence every repeated header carries the same picture size and rate; one
  // that differs without a sequence end code before it is damage, passed over whole (its
  // matrices may be damaged as well).
  if (picture_ring[0] != nullptr && !after_end) {
    if (width != horizontal_size || height != vertical_size) return -10;
    if ((bit_reader.ShowBits(8) & 15) != picture_rate) return -10;
  }
  // Pictures are decoded into buffers made for the first sequence header; an empty picture
  // or one larger than those buffers cannot be decoded. The current size stays in force.
  if (width == 0 || height == 0) return 0;
  if (picture_ring[0] != nullptr &&
      ((width + 15) / 16 > buffer_mb_columns || (height + 15) / 16 > buffer_mb_rows)) {
    return 0;
  }
  horizontal_size = width;
  vertical_size = height;
  mb_rows = (vertical_size + 15) / 16;
  mb_columns = (horizontal_size + 15) / 16;
  // Without memory for its pictures the stream cannot be played at all: a refusal that
  // names the size, rather than a stream that shows nothing.
  if (picture_ring[0] == nullptr) {
    try {
      AllocatePictureBuffers(mb_columns * 16, mb_rows * 16);
    } catch (const std::bad_alloc&) {
      for (auto& buffer : picture_ring) buffer.reset();
      throw PictureMemoryError(horizontal_size, vertical_size);
    }
    buffer_mb_columns = mb_columns;
    buffer_mb_rows = mb_rows;
  }
  FrameFormat granted;
  frame_pool->Configure(FrameFormat{FramePoolCount, mb_columns * 16, mb_rows * 16}, granted);
  if (!frame_pool->Allocate()) throw PictureMemoryError(horizontal_size, vertical_size);

  pel_aspect_ratio = static_cast<uint8_t>(bit_reader.GetBits(4));
  picture_rate = static_cast<uint8_t>(bit_reader.GetBits(4));
  frame_rate_x1000 = FrameRateFromCode(picture_rate);
  bit_rate = bit_reader.GetBits(18);
  bit_reader.SkipBits(1);  // marker bit, not examined
  vbv_buffer_size = bit_reader.GetBits(10);
  constrained_parameters_flag = bit_reader.GetBit() != 0;
  if (bit_reader.GetBit() != 0) {
    ReadMatrix(bit_reader, intra_quantizer_matrix);
  } else {
    SetDefaultIntraMatrix(intra_quantizer_matrix);
  }
  if (bit_reader.GetBit() != 0) {
    ReadMatrix(bit_reader, non_intra_quantizer_matrix);
  } else {
    SetDefaultNonIntraMatrix(non_intra_quantizer_matrix);
  }
  block_decoder.MatricesChanged();
  bit_reader.NextStartCode();
  ReadExtensionAndUserData(bit_reader, sequence_extension_data, sequence_user_data, true);
  return 1;
}

int MpegVideoDecoder::ParseGopHeader() {
  bit_reader.SkipWord();
  gop.drop_frame_flag = bit_reader.GetBit() != 0;
  gop.time_code_hours = bit_reader.GetBits(5);
  gop.time_code_minutes = bit_reader.GetBits(6);
  bit_reader.SkipBits(1);  // marker bit
  gop.time_code_seconds = bit_reader.GetBits(6);
  gop.time_code_pictures = bit_reader.GetBits(6);
  gop.closed_gop = bit_reader.GetBit() != 0;
  gop.broken_link = bit_reader.GetBit() != 0;
  ++groups_seen;
  group.first_slot += group.span;
  group.span = 0;
  bit_reader.NextStartCode();
  ReadExtensionAndUserData(bit_reader, gop.extension_data, gop.user_data);
  return 1;
}

int MpegVideoDecoder::ParsePictureHeader() {
  // A new picture header ends any picture left undisplayed by damage: its slices must not
  // be continued with this header's coding type and references (a refused B picture
  // would leave a P picture's slices predicted from a missing past picture).
  picture_open = false;
  macroblocks_lost = false;
  bit_reader.SkipWord();
  picture.temporal_reference = bit_reader.GetBits(10);
  picture.picture_coding_type = bit_reader.GetBits(3);
  const uint32_t type = picture.picture_coding_type;
  // A picture that is not decoded still takes its slot in the group.
  const int64_t slot = group.first_slot + picture.temporal_reference;
  if (picture.temporal_reference + 1 > group.span) group.span = picture.temporal_reference + 1;
  // After damage, a B picture whose slot lies after the newest reference's: the reference
  // it would follow in display order was lost, so the newest reference is due before it.
  if (type == BPicture && damage_from >= 0 && future_picture != nullptr &&
      slot > future_picture->slot) {
    PictureBuffer* const decoding = current_picture;
    current_picture = future_picture;
    OutputPicture();
    current_picture = decoding;
  }
  // D pictures are not decoded. A stream that starts with one is refused; one further on
  // is far likelier a damaged coding type than a change of kind, and costs that picture.
  if (type == DPicture) {
    if (future_picture == nullptr && frames_output == 0) throw "Not supported - D Frame";
    return -10;
  }
  if (type == BPicture && (past_picture == nullptr || future_picture == nullptr)) return -10;
  if (type == PPicture && future_picture == nullptr) return -10;
  // Types 0 and 5 to 7 are reserved: there is no macroblock syntax to decode them with.
  if (type < IPicture || type > BPicture) return -10;
  picture.vbv_delay = bit_reader.GetBits(16);
  if (type == PPicture || type == BPicture) {
    picture.full_pel_forward_vector = bit_reader.GetBit() != 0;
    const uint32_t f_code = bit_reader.GetBits(3);
    // f_code 0 is forbidden and has no vector range.
    if (f_code == 0) return -10;
    picture.forward_r_size = f_code - 1;
    picture.forward_f = 1u << picture.forward_r_size;
  }
  if (type == BPicture) {
    picture.full_pel_backward_vector = bit_reader.GetBit() != 0;
    const uint32_t f_code = bit_reader.GetBits(3);
    if (f_code == 0) return -10;
    picture.backward_r_size = f_code - 1;
    picture.backward_f = 1u << picture.backward_r_size;
  }
  picture.extra_information.reset();
  picture.extra_information = bit_reader.ReadExtraInformation();
  bit_reader.NextStartCode();
  ReadExtensionAndUserData(bit_reader, picture.extension_data, picture.user_data);
  current_picture = ClaimPictureBuffer();
  current_picture->slot = slot;
  std::fill_n(current_picture->motion.get(), size_t{buffer_mb_columns} * buffer_mb_rows,
              MacroblockMotion{});
  current_picture->group_number = groups_seen;
  AimAtPicture();
  picture_open = true;
  macroblock.past_address = -1;
  return 1;
}

int MpegVideoDecoder::ParseSliceHeader() {
  bit_reader.SkipBits(24);
  slice.vertical_position = bit_reader.GetBits(8);
  slice.quantizer_scale = bit_reader.GetBits(5);
  slice.extra_information.reset();
  slice.extra_information = bit_reader.ReadExtraInformation();
  macroblock.forward_prev_right = 0;
  macroblock.forward_prev_down = 0;
  macroblock.backward_prev_right = 0;
  macroblock.backward_prev_down = 0;
  macroblock.last_intra_address = -2;
  macroblock.address =
      (static_cast<int32_t>(slice.vertical_position) - 1) * static_cast<int32_t>(mb_columns) - 1;
  slice_past_address = macroblock.past_address;
  // Where a search for the start code after damage in this slice begins.
  bit_reader.mark = bit_reader.cursor;
  mark_bit_offset = bit_reader.bit_offset;
  mark_at_slice_start = true;
  return 1;
}

}  // namespace kelmira
