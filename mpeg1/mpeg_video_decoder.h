// The MPEG-1 video decoder as one object. It holds the context every decoder layer reads
// and writes (DecoderContext) privately: outside mpeg1/ a source builds it, steps it and
// reads its picture size and rate, and tests reach the context through their own seam.
// Used by one thread at a time: built and stepped once on the window thread while
// the decode thread prepares its source, then stepped on the decode thread, destroyed on
// the window thread after that thread has ended. No member is guarded by a lock.
//
// Errors are thrown as a pointer to a constant message text ("bufLength too short",
// "This is not an MPEG stream.", "Fatal error. Ring buffer full.", "Improper or missing
// sequence end code." for data that ends before any picture, "Not supported - D Frame" for
// a stream whose first picture is a D picture, and "Not supported - MPEG-2 video" for a
// sequence header followed by an MPEG-2 sequence extension); after one the decoder is only
// destroyed. Data that ends after a picture has begun, wherever it ends, ends the stream.
#pragma once

#include <cstdint>

#include "mpeg1/bit_reader.h"
#include "mpeg1/block_decoder.h"
#include "mpeg1/decoder_kernels.h"
#include "mpeg1/decoder_records.h"
#include "mpeg1/vlc_tables.h"
#include "output/yv12_layout.h"

namespace kelmira {

class FramePool;
class FrameSink;
class SystemStreamReader;

// Motion-vector reconstruction of one vector (ISO/IEC 11172-2, 2.4.4.2), horizontal with
// `prev_right` and vertical with `prev_down`. Updates the two predictors (undoubled) and
// returns the vector in half-pel units, doubled when `full_pel` is set. Pure arithmetic.
void ReconstructMotionVector(int32_t& right, int32_t& down, int32_t& prev_right,
                             int32_t& prev_down, int32_t f, bool full_pel,
                             int32_t horizontal_code, int32_t vertical_code,
                             int32_t horizontal_r, int32_t vertical_r);

// One prediction vector split for a plane: whole-sample displacement and half flags.
struct VectorParts {
  int32_t whole_x = 0;
  int32_t whole_y = 0;
  int32_t half_x = 0;
  int32_t half_y = 0;
};
// Parts for luminance (whole = v >> 1, half = v & 1) and for chrominance (w = v / 2
// truncated, then the same split).
// Inline: each macroblock with a vector checks and predicts with them.
inline VectorParts LumaVectorParts(int32_t right, int32_t down) {
  return {right >> 1, down >> 1, right & 1, down & 1};
}
inline VectorParts ChromaVectorParts(int32_t right, int32_t down) {
  const int32_t w_right = right / 2;
  const int32_t w_down = down / 2;
  return {w_right >> 1, w_down >> 1, w_right & 1, w_down & 1};
}

// The planes of a picture buffer for `mb_columns` macroblocks a row.
Yv12Planes BufferPlanes(const PictureBuffer& buffer, uint32_t mb_columns);

// The decoding context every decoder layer reads and writes: header records, macroblock and
// block state, the reader and its saved position, the picture buffers with their roles, the
// VLC tables and the links to the sink and pool. Held privately by MpegVideoDecoder; the
// layers reach it as the decoder's friends.
struct DecoderContext {
  // The pixel kernels; the table chosen at start-up (SelectedKernels) when the decoder is made.
  const DecoderKernels* kernels = &SelectedKernels();
  // Where current_picture's samples are written, and the picture it was worked out for;
  // a current_picture set another way writes into its own buffer.
  Yv12Planes target;
  const PictureBuffer* target_picture = nullptr;
  // Luminance origin of the macroblock last placed, for `columns` macroblocks a row.
  struct {
    int32_t address = -1;
    uint32_t columns = 0;
    int32_t x = 0;
    int32_t y = 0;
  } placed;

  uint32_t horizontal_size = 0;
  uint32_t vertical_size = 0;
  uint32_t mb_rows = 0;
  uint32_t mb_columns = 0;
  uint8_t pel_aspect_ratio = 0;
  uint8_t picture_rate = 0;
  uint32_t bit_rate = 0;
  uint32_t vbv_buffer_size = 0;
  bool constrained_parameters_flag = false;
  uint8_t intra_quantizer_matrix[64] = {};
  uint8_t non_intra_quantizer_matrix[64] = {};
  PayloadBuffer sequence_extension_data;
  PayloadBuffer sequence_user_data;
  GopHeader gop;
  PictureHeader picture;
  SliceHeader slice;
  MacroblockState macroblock;
  BlockState block;
  int32_t saved_bit_offset = 0;
  uint32_t* saved_cursor = nullptr;
  int32_t saved_words_left = 0;
  std::unique_ptr<uint32_t[]> bit_buffer;
  int32_t refill_words = 0;
  PictureBuffer* past_picture = nullptr;
  PictureBuffer* future_picture = nullptr;
  PictureBuffer* current_picture = nullptr;
  std::unique_ptr<PictureBuffer> picture_ring[5];
  int32_t stream_checked = 0;
  uint32_t frames_output = 0;
  // Picture times. A picture's slot is its group's first slot plus its temporal reference;
  // a group's first slot follows the largest temporal reference of the group before. The
  // time of an output picture is its place in the output count, unless damage has cost a
  // picture since the count and the slots last agreed: then its slot, when that is a little
  // ahead of the count, so that pictures after a lost one keep their times.
  struct {
    int64_t first_slot = 0;   // of the current group
    int64_t span = 0;         // largest temporal reference + 1 seen in the current group
    int64_t origin = -1;      // slot of the first picture output; -1 before it
    int64_t next_time = 0;    // in pictures: the time the next output picture gets at least
  } group;
  uint32_t frame_rate_x1000 = 0;
  BitReader bit_reader;
  MacroblockVlc macroblock_vlc;
  MotionVlc motion_vlc;
  BlockDecoder block_decoder;
  FrameSink* frame_sink = nullptr;
  FramePool* frame_pool = nullptr;

  // A claimed picture that has not been displayed yet: slices and other codes continue
  // it. Cleared by DisplayPicture, so a picture is displayed once, whatever follows it.
  bool picture_open = false;
  // A slice of the current picture was abandoned after `macroblock.past_address`: the gap
  // up to the next decoded macroblock, or to the picture's end, is concealed.
  bool macroblocks_lost = false;
  // Set once a step has returned false; every later step returns false at once.
  bool stream_ended = false;
  // ParseMacroblock is running: an end of the data met now cuts that macroblock short.
  bool in_macroblock = false;
  // Bit of the word at bit_reader.mark where the current slice's macroblocks (or the oldest
  // one kept) began.
  int32_t mark_bit_offset = 0;
  // bit_reader.mark is where the current slice's macroblocks began (no refill dropped it).
  bool mark_at_slice_start = false;
  // macroblock.past_address when the current slice began.
  int32_t slice_past_address = -1;
  // Group headers read so far; and, when damage has cost a picture or a part of one and no
  // picture of a later group has been output in time with its slot since, the count when it
  // was found (-1 otherwise).
  int64_t groups_seen = 0;
  int64_t damage_from = -1;
  // A sequence end code came after the last sequence header: the next one may start a
  // sequence of another size.
  bool sequence_end_seen = false;
  // Macroblock size the picture buffers were made for; a later sequence header may not
  // exceed it.
  uint32_t buffer_mb_columns = 0;
  uint32_t buffer_mb_rows = 0;
  // Pictures at least this many macroblocks wide (1024 samples), whose references outgrow
  // the second-level cache: they prefetch every prediction's next area (narrower ones only
  // the first luminance prediction's), and a picture decoded in its buffer is copied into
  // its frame row by row past the caches (narrower ones whole, through the caches, when
  // displayed). At 720 × 576 both measured as losses (about 3 and 4 %), at 1920 × 1080 as
  // wins (about 4 and 2 %).
  static constexpr uint32_t WidePictureColumns = 64;
  // A wide picture decoded in its own buffer whose frame stays locked while it is decoded:
  // each macroblock row is copied into the frame once it is final, and the rest when the
  // picture is displayed. `to` is the frame's planes, and
  // width × height the area copied (the frame may crop the coded size). Rows 0 …
  // rows_done - 1 are in the frame; the next one is final once macroblock.past_address
  // reaches next_address (never while no picture is copied this way).
  struct {
    const PictureBuffer* picture = nullptr;
    Yv12Planes to;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t rows_done = 0;
    int32_t next_address = INT32_MAX;
  } row_copy;
};

class MpegVideoDecoder : private DecoderContext {
 public:
  // `source` and `sink` are borrowed. `buffer_size` is the bit buffer's size in bytes
  // (the decode thread passes 80000). Does not read from the source.
  MpegVideoDecoder(SystemStreamReader* source, FrameSink* sink, uint32_t buffer_size);
  // Returns every frame its pictures still hold to the pool, frees everything it owns.
  ~MpegVideoDecoder();
  MpegVideoDecoder(const MpegVideoDecoder&) = delete;
  MpegVideoDecoder& operator=(const MpegVideoDecoder&) = delete;

  // Handles what follows one start code: a header; a picture header with its first slice
  // header and up to 100 macroblocks; or up to 100 macroblocks of a slice. Returns true
  // while there is more to do, false once the stream has ended (also when the data ends
  // inside a header or a macroblock: the open picture and the held reference are shown). May block in
  // FramePool::Acquire until the presenter frees a frame.
  bool DecodeStep();

  // The picture size of the last sequence header (0 before the first), and its frame rate
  // in frames per 1000 seconds. Thread of the steps; never block.
  uint32_t HorizontalSize() const { return horizontal_size; }
  uint32_t VerticalSize() const { return vertical_size; }
  uint32_t FrameRateX1000() const { return frame_rate_x1000; }

  // Header layers (position at their start code); each returns 1, or -10 for a picture
  // that cannot be decoded (missing references, a coding type other than 1 to 3, or an
  // f_code of 0). ParsePictureHeader throws "Not supported - D Frame" for a D picture
  // before any other picture; a later one gives -10. ParseSequenceHeader returns 0 for a
  // picture size of zero or one larger than the picture buffers (the stream then ends),
  // and -10 for a repeated header whose picture size or rate differs from the sequence's
  // without a sequence end code before it (passed over as damage).
  int ParseSequenceHeader();
  int ParseGopHeader();
  int ParsePictureHeader();
  int ParseSliceHeader();

  // Picture buffers, display order and output.
  void AllocatePictureBuffers(uint32_t width, uint32_t height);
  PictureBuffer* ClaimPictureBuffer();
  void DisplayPicture();
  void CopyPictureToFrame();
  void OutputPicture();
  // The time, in pictures, of current_picture as it is output (see `group`); advances the
  // count. Pictures lost in a row beyond MaxLostPictures are not made up for.
  int64_t NextPictureTime();
  static constexpr int64_t MaxLostPictures = 16;
  void ReleaseHeldFrames();
  static uint32_t FrameRateFromCode(uint32_t code);

  // Macroblock layer: 1 when decoded; -1 when the slice is damaged from here on: an
  // invalid code, an address outside the picture or not after the previous one, a vector
  // pointing outside the reference, or a damaged block. `past_address` then stays on the
  // last macroblock written.
  int ParseMacroblock();

  // Reconstruction into current_picture.
  void WriteIntraBlock(int index);
  // The prediction of the current macroblock, written once for its blocks (they share the
  // vector): its 16×16 luminance and both 8×8 chrominance areas from `first`, averaged with
  // the prediction from `second` when that is given. The coded blocks then add their
  // residual.
  void PredictMacroblock(const PictureBuffer& first, int32_t first_right, int32_t first_down,
                         const PictureBuffer* second, int32_t second_right, int32_t second_down);
  // Adds the residual, the transform of the block last decoded, to block `index` of the
  // current macroblock, clamped.
  void AddResidual(int index);
  void SkipMacroblocksP();
  void SkipMacroblocksB();
  // One direction of the skipped macroblock at `address`: the 16×16 luminance and both 8×8
  // chrominance areas predicted from `reference` with the one-direction rounding, written
  // into current_picture.
  void BuildPrediction(const PictureBuffer& reference, int32_t address, const VectorParts& luma,
                       const VectorParts& chroma);
  // The same for `count` macroblocks from `address` on, all in one macroblock row, from
  // `first`; with a `second` reference, the rounded average of both directions.
  void BuildPredictionRun(const PictureBuffer& first, const VectorParts& first_luma,
                          const VectorParts& first_chroma, const PictureBuffer* second,
                          const VectorParts& second_luma, const VectorParts& second_chroma,
                          int32_t address, int32_t count);

 private:
  // The layers below the decoder that read and write its context, and the tests' seam
  // (tests/mpeg1/decoder_test_access.h).
  friend class BitReader;
  friend class BlockDecoder;
  friend struct MacroblockSteps;
  friend struct DecoderTestAccess;

  // Fills the macroblocks first … end - 1 of the current picture, lost to damage, with the
  // co-located area of the newest reference picture, or with black when there is none.
  void ConcealMacroblocks(int32_t first, int32_t end);
  // Where the samples of a block go. The pixel origin of a macroblock is worked out once for
  // its blocks, so no block divides its address.
  struct BlockOrigin {
    int32_t x;
    int32_t y;
  };
  void PlaceMacroblock(int32_t address);
  // Block `index`'s first sample in current_picture's target, and the plane's pitch.
  uint8_t* TargetAt(int index, BlockOrigin at, ptrdiff_t& pitch);
  // The first samples of the current macroblock's six blocks, found once for all of them.
  struct BlockTargets {
    uint8_t* out[6];
    ptrdiff_t luma_pitch;
    ptrdiff_t chroma_pitch;
  };
  BlockTargets TargetsOfMacroblock();
  // PredictMacroblock into the targets `t` the caller found for the macroblock's blocks.
  void PredictMacroblock(const BlockTargets& t, const PictureBuffer& first, int32_t first_right,
                         int32_t first_down, const PictureBuffer* second, int32_t second_right,
                         int32_t second_down);
  // After the claim of current_picture: its samples go to its buffer, or for a B picture,
  // which nothing predicts from, straight into its frame when that may stay locked
  // (VideoFrame::MayStayLocked) and holds the whole coded size (then no copy is made when it
  // is displayed). A wide picture in its buffer with such a frame keeps it locked and is copied
  // into it row by row (row_copy). Acquires the frame of a B or a wide picture; may block
  // in FramePool::Acquire.
  void AimAtPicture();
  // Copies the macroblock rows first … end - 1 of row_copy.picture into its frame, as far
  // as the frame's area reaches.
  void CopyFrameRows(int32_t first, int32_t end);
  // Copies the rows above macroblock.past_address's row not yet in the frame.
  void CopyFinishedRows();
  // Samples from macroblock `address` on are being written again (concealment, or a slice
  // found damaged from its start): rows already copied from there on are copied again.
  void FrameRowsRewrittenFrom(int32_t address) {
    if (address >= row_copy.rows_done * static_cast<int32_t>(mb_columns)) return;
    row_copy.rows_done = address / static_cast<int32_t>(mb_columns);
    row_copy.next_address = (row_copy.rows_done + 1) * static_cast<int32_t>(mb_columns);
  }

  void NoteDamage() {
    if (damage_from < 0) damage_from = groups_seen;
  }
  // DecodeStep without its handling of the end of the data.
  bool Step();
  void RunMacroblockLoop();
  // Puts the reader back at bit_reader.mark (bit mark_bit_offset of that word), when the
  // mark survived the refills since it was set.
  void ReturnToMark();
  // After damage found in the current slice at macroblock.address: whether the slice's
  // macroblocks decoded so far are suspect too, because the addresses ran ahead of the data
  // (past the picture's end, or with far more data left before the next start code than
  // the slice's remaining macroblocks would take at the rate of those decoded). Reads only
  // bytes already buffered.
  bool SliceRanAhead() const;
  // Displays the open picture, its macroblocks after the last decoded one concealed.
  void ClosePicture();
  void Resynchronise();
  bool RealDataUsedUp() const;
  void FillWithoutEndCheck();
  void EndStream();
};

// Small and called for every block: defined here so that every caller inlines them.
inline void MpegVideoDecoder::PlaceMacroblock(int32_t address) {
  if (mb_columns == placed.columns) {
    if (address == placed.address) return;
    // The next macroblock, as in a run of skipped ones: no division either.
    if (address == placed.address + 1 && placed.x + 16 < static_cast<int32_t>(mb_columns) * 16) {
      placed.address = address;
      placed.x += 16;
      return;
    }
  }
  placed.address = address;
  placed.columns = mb_columns;
  placed.x = address % static_cast<int32_t>(mb_columns) * 16;
  placed.y = address / static_cast<int32_t>(mb_columns) * 16;
}

inline uint8_t* MpegVideoDecoder::TargetAt(int index, BlockOrigin at, ptrdiff_t& pitch) {
  if (target_picture != current_picture) {
    target = BufferPlanes(*current_picture, mb_columns);
    target_picture = current_picture;
  }
  uint8_t* plane = target.y;
  pitch = static_cast<ptrdiff_t>(target.luma_pitch);
  if (index >= 4) {
    plane = index == 4 ? target.u : target.v;
    pitch = static_cast<ptrdiff_t>(target.chroma_pitch);
  }
  return plane + at.y * pitch + at.x;
}

// Once a macroblock, inline into its steps.
[[gnu::always_inline]] inline MpegVideoDecoder::BlockTargets MpegVideoDecoder::TargetsOfMacroblock() {
  PlaceMacroblock(macroblock.address);
  if (target_picture != current_picture) {
    target = BufferPlanes(*current_picture, mb_columns);
    target_picture = current_picture;
  }
  BlockTargets t;
  t.luma_pitch = static_cast<ptrdiff_t>(target.luma_pitch);
  t.chroma_pitch = static_cast<ptrdiff_t>(target.chroma_pitch);
  uint8_t* const y = target.y + placed.y * t.luma_pitch + placed.x;
  // Cb and Cr share the pitch, so the offset of their blocks too.
  const ptrdiff_t chroma = placed.y / 2 * t.chroma_pitch + placed.x / 2;
  t.out[0] = y;
  t.out[1] = y + 8;
  t.out[2] = y + 8 * t.luma_pitch;
  t.out[3] = y + 8 * t.luma_pitch + 8;
  t.out[4] = target.u + chroma;
  t.out[5] = target.v + chroma;
  return t;
}

}  // namespace kelmira
