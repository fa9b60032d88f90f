#include "mpeg1/mpeg_video_decoder.h"

#include <cstring>

#include "engine/frame_pool.h"
#include "engine/frame_sink.h"
#include "mpeg1/default_matrices.h"
#include "mpeg1/start_codes.h"

namespace kelmira {

namespace {

constexpr int MacroblocksPerStep = 100;

// Bits still buffered ahead of the position; changes with every read, grows at a refill.
int64_t BufferedBits(const BitReader& reader) {
  return static_cast<int64_t>(reader.words_left) * 32 - reader.bit_offset;
}

}  // namespace

MpegVideoDecoder::MpegVideoDecoder(SystemStreamReader* source, FrameSink* sink,
                                   uint32_t buffer_size) {
  bit_reader.source = source;
  bit_reader.owner = this;
  macroblock_vlc.bit_reader = &bit_reader;
  motion_vlc.bit_reader = &bit_reader;
  block_decoder.decoder = this;
  block_decoder.bit_reader = &bit_reader;
  frame_sink = sink;
  if (buffer_size < 4) throw "bufLength too short";
  frame_pool = frame_sink->GetFramePool();
  SetDefaultIntraMatrix(intra_quantizer_matrix);
  SetDefaultNonIntraMatrix(non_intra_quantizer_matrix);
  block_decoder.MatricesChanged();
  const uint32_t words = (buffer_size + 3) / 4;
  // Zeroed so that restoring the reader before the first refill reads a defined word.
  bit_buffer = std::make_unique<uint32_t[]>(words + BitBufferSpareWords);
  refill_words = static_cast<int32_t>(words) - 1;
  saved_cursor = bit_buffer.get();
  saved_bit_offset = 0;
  saved_words_left = 0;
}

MpegVideoDecoder::~MpegVideoDecoder() { ReleaseHeldFrames(); }

// Fills the buffer the way Refill does but without its end-of-data throw, so that a step
// can find out whether any real data remains before it peeks.
void MpegVideoDecoder::FillWithoutEndCheck() {
  if (bit_reader.at_end || bit_reader.words_left >= 2) return;
  bit_reader.FillBuffer(bit_buffer.get(), refill_words, bit_reader.words_left, bit_reader.cursor);
  bit_reader.word = *bit_reader.cursor << bit_reader.bit_offset;
}

// After the source is exhausted the last refill may still hold up to 99 unread words; only
// zero padding after the position counts as used up.
bool MpegVideoDecoder::RealDataUsedUp() const {
  if (bit_reader.words_left <= 0) return true;
  if (bit_reader.word != 0) return false;
  for (int32_t i = 1; i < bit_reader.words_left; ++i) {
    if (bit_reader.cursor[i] != 0) return false;
  }
  return true;
}

void MpegVideoDecoder::ClosePicture() {
  bit_reader.mark = nullptr;
  const int32_t count = static_cast<int32_t>(mb_rows * mb_columns);
  if (macroblock.past_address + 1 < count) ConcealMacroblocks(macroblock.past_address + 1, count);
  macroblocks_lost = false;
  DisplayPicture();
}

void MpegVideoDecoder::EndStream() {
  stream_ended = true;
  // Data that ends without a sequence end code was most likely cut: pictures due before the
  // held reference may be missing, and it keeps its own time.
  if (!sequence_end_seen) NoteDamage();
  // A picture cut short by damage or by the end of the data is still shown.
  if (picture_open) ClosePicture();
  if (future_picture != nullptr && future_picture->frame != nullptr) {
    current_picture = future_picture;
    OutputPicture();
  }
}

bool MpegVideoDecoder::DecodeStep() {
  if (stream_ended) return false;
  try {
    return Step();
  } catch (const char* text) {
    // The data ending inside a header or a macroblock ends the stream as its end between
    // pictures does, once there is a picture to show; before that it stays a refusal.
    const bool any_picture = picture_open || future_picture != nullptr || frames_output > 0;
    if (std::strcmp(text, EndOfDataText) != 0 || !any_picture) throw;
    bit_reader.mark = nullptr;
    // The macroblock cut short is concealed with the rest of the picture.
    if (in_macroblock && macroblock.past_address == macroblock.address) {
      macroblock.past_address = macroblock.address - 1;
    }
    in_macroblock = false;
    EndStream();
    return false;
  }
}

bool MpegVideoDecoder::Step() {
  bit_reader.bit_offset = saved_bit_offset;
  bit_reader.cursor = saved_cursor;
  bit_reader.words_left = saved_words_left;
  bit_reader.word = *saved_cursor << saved_bit_offset;

  if (stream_checked == 0) {
    bit_reader.NextStartCode();
    if (bit_reader.ShowBits(32) != SequenceHeaderCode) throw "This is not an MPEG stream.";
    stream_checked = 1;
  }
  FillWithoutEndCheck();
  if (bit_reader.at_end && RealDataUsedUp()) {
    EndStream();
    return false;
  }
  const uint32_t v = bit_reader.ShowBits(32);
  // A picture left open by an abandoned slice ends at the first code that no slice of it
  // can follow.
  if (picture_open && (v == PictureStartCode || v == SequenceHeaderCode || v == GroupStartCode ||
                       v == SequenceEndCode || v == EndCode)) {
    ClosePicture();
  }

  if (v == PictureStartCode) {
    const int result = ParsePictureHeader();
    if (result == -10) {
      NoteDamage();
      Resynchronise();
    } else if (result == 1) {
      ParseSliceHeader();
      RunMacroblockLoop();
    }
  } else if (v == SequenceHeaderCode) {
    const int result = ParseSequenceHeader();
    if (result == -10) {
      NoteDamage();
      bit_reader.NextStartCode();
    } else if (result != 1) {
      EndStream();
      return false;
    }
  } else if (v == SequenceErrorCode) {
    bit_reader.SkipWord();
    bit_reader.NextStartCode();
  } else if (v == SequenceEndCode || v == EndCode) {
    if (v == SequenceEndCode) sequence_end_seen = true;
    bit_reader.SkipWord();
  } else if (v == GroupStartCode) {
    ParseGopHeader();
  } else if (!picture_open) {
    // Codes that nothing handles, and zero bytes between codes: passed over. Skipping a
    // whole word is only safe on a start code; zero bytes may run into the next prefix.
    // Slices without a picture are those of a picture whose header was lost.
    if (IsSliceStartCode(v)) NoteDamage();
    if (IsStartCode(v)) bit_reader.SkipWord();
    bit_reader.NextStartCode();
  } else if (IsSliceStartCode(v)) {
    ParseSliceHeader();
    RunMacroblockLoop();
  } else {
    RunMacroblockLoop();
  }

  saved_bit_offset = bit_reader.bit_offset;
  saved_cursor = bit_reader.cursor;
  saved_words_left = bit_reader.words_left;
  return true;
}

void MpegVideoDecoder::RunMacroblockLoop() {
  // The end of the slice is also looked for after the last macroblock of a step: a slice
  // that ends there, byte-aligned before a header, would otherwise leave the next step on
  // that header and its picture would never be displayed.
  for (int n = 0;; ++n) {
    // A stream without a sequence end code may end right after the last macroblock's last
    // bit: the slice is over, and peeking past the data would throw.
    FillWithoutEndCheck();
    if (bit_reader.at_end && RealDataUsedUp()) {
      ClosePicture();
      return;
    }
    if (bit_reader.PeekEquals(23, 0)) {
      // The slice has ended. When the data runs out right after it, no slice can follow.
      bit_reader.mark = nullptr;
      if (bit_reader.NextStartCode() != 1) {
        ClosePicture();
        return;
      }
      const uint32_t v = bit_reader.ShowBits(32);
      if (!IsSliceStartCode(v) && v != SequenceErrorCode) ClosePicture();
      return;
    }
    if (n == MacroblocksPerStep) return;
    const int64_t before = BufferedBits(bit_reader);
    // Damaged bits may run over the start code that ends the slice (even over a picture
    // header), and may still decode as macroblocks for a while: the search for the next
    // start code goes back to where the slice's macroblocks began (no start code lies in
    // a slice's data), or, should a refill have had to drop that mark, to the oldest
    // macroblock start kept since.
    if (bit_reader.mark == nullptr) {
      bit_reader.mark = bit_reader.cursor;
      mark_bit_offset = bit_reader.bit_offset;
      mark_at_slice_start = false;
    }
    in_macroblock = true;
    const int parsed = ParseMacroblock();
    in_macroblock = false;
    // A damaged macroblock can decode from invalid codes that consume nothing; without
    // this check the step would repeat it forever.
    if (parsed != 1 || BufferedBits(bit_reader) == before) {
      // The rest of the slice is abandoned; decoding resumes at the next start code. In a
      // predicted picture, when the damage plainly began long before it was found, the
      // whole slice is: its reference shows better what was there than the garbage does.
      macroblocks_lost = true;
      if (picture.picture_coding_type != IPicture && slice_past_address < macroblock.past_address &&
          SliceRanAhead()) {
        for (int32_t a = slice_past_address + 1; a <= macroblock.past_address; ++a) {
          current_picture->motion[a] = MacroblockMotion{};
        }
        macroblock.past_address = slice_past_address;
        FrameRowsRewrittenFrom(slice_past_address + 1);
      }
      NoteDamage();
      ReturnToMark();
      bit_reader.NextStartCode();
      return;
    }
    if (macroblock.past_address >= row_copy.next_address) CopyFinishedRows();
  }
}

bool MpegVideoDecoder::SliceRanAhead() const {
  const BitReader& r = bit_reader;
  const auto count = static_cast<int32_t>(mb_rows * mb_columns);
  if (macroblock.address >= count) return true;
  const int32_t decoded =
      macroblock.address - (static_cast<int32_t>(slice.vertical_position) - 1) * static_cast<int32_t>(mb_columns);
  if (r.mark == nullptr || !mark_at_slice_start || decoded <= 0) return false;
  const int64_t used_bits = (r.cursor - r.mark) * 32 + r.bit_offset - mark_bit_offset;
  // The bytes after the damage up to the next start code prefix, and the slice's end: the
  // next slice's first row, or the picture's end.
  const uint32_t* word = r.cursor;
  int byte = (r.bit_offset + 7) / 8;
  const uint32_t* const end = r.cursor + r.words_left;
  uint32_t last_three = 0xFFFFFF;
  int64_t left_bytes = 0;
  int32_t slice_end = count;
  bool prefix = false;
  while (word + (byte >> 2) < end) {
    word += byte >> 2;
    byte &= 3;
    const uint32_t value = (*word >> (24 - 8 * byte)) & 0xFF;
    ++byte;
    if (prefix) {
      if (IsSliceStartCode(0x100 | value)) {
        slice_end = (static_cast<int32_t>(value) - 1) * static_cast<int32_t>(mb_columns);
      }
      break;
    }
    last_three = (last_three << 8 | value) & 0xFFFFFF;
    ++left_bytes;
    if (last_three == 1) {
      prefix = true;
      left_bytes -= 3;
    }
  }
  const int32_t remaining = slice_end - macroblock.address;
  if (remaining < 0) return false;
  // Macroblocks differ in size, hence the wide margin: only a rate far off is damage.
  const double expected_bits = static_cast<double>(remaining) * static_cast<double>(used_bits) / decoded;
  return static_cast<double>(left_bytes) * 8 > 2.5 * expected_bits + 512;
}

void MpegVideoDecoder::ReturnToMark() {
  BitReader& r = bit_reader;
  // A refill that could not keep the slice's words dropped the mark (and no macroblock
  // began since): the search then goes on from where the damage was found.
  if (r.mark == nullptr) return;
  r.words_left += static_cast<int32_t>(r.cursor - r.mark);
  r.cursor = r.mark;
  r.bit_offset = mark_bit_offset;
  r.word = *r.cursor << r.bit_offset;
  r.mark = nullptr;
}

void MpegVideoDecoder::Resynchronise() {
  if (bit_reader.NextStartCode() != 1) return;
  if (bit_reader.ShowBits(32) == PictureStartCode) return;
  for (;;) {
    const uint32_t v = bit_reader.ShowBits(32);
    if (v == GroupStartCode || v == SequenceEndCode) return;
    bit_reader.SkipBits(24);
    // Data used up: the next step ends the stream instead of reading past it.
    if (bit_reader.NextStartCode() != 1) return;
    if (bit_reader.ShowBits(32) == PictureStartCode) return;
  }
}

}  // namespace kelmira
