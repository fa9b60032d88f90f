// The ring of picture buffers, the reordering into display order, and the copy of finished
// pictures into pooled frames with their timestamps.
#include <algorithm>
#include <utility>

#include "engine/frame_pool.h"
#include "engine/frame_sink.h"
#include "mpeg1/mpeg_video_decoder.h"
#include "mpeg1/start_codes.h"
#include "output/yv12_layout.h"

namespace kelmira {

void MpegVideoDecoder::AllocatePictureBuffers(uint32_t width, uint32_t height) {
  const size_t luma_size = static_cast<size_t>(width) * height;
  for (auto& buffer : picture_ring) {
    buffer = std::make_unique<PictureBuffer>();
    buffer->luma.reset(new uint8_t[luma_size]);
    buffer->cb.reset(new uint8_t[luma_size / 4]);
    buffer->cr.reset(new uint8_t[luma_size / 4]);
    buffer->motion.reset(new MacroblockMotion[luma_size / 256]);
  }
}

namespace {

// Gives back the frame of a picture that will not be shown (one whose decoding stopped
// before its end, or one still held when the decoder goes), unlocking it first if the
// picture was being decoded into it.
void ReleaseFrame(PictureBuffer& buffer, FramePool* pool) {
  if (buffer.frame == nullptr) return;
  if (buffer.frame_locked) buffer.frame->Unlock();
  buffer.frame_locked = false;
  pool->Release(buffer.frame);
  buffer.frame = nullptr;
}

// A frame's picture while it is locked: its layout and first byte.
struct LockedFrame {
  Yv12Layout layout;
  uint8_t* address = nullptr;
  // Locks `frame`; false (nothing locked) when the lock fails.
  bool Lock(VideoFrame& frame) {
    uint32_t w = 0;
    uint32_t h = 0;
    int32_t p = 0;
    if (!frame.Lock(w, h, p, address)) return false;
    layout = Yv12Layout::FromLock(w, h, p);
    return true;
  }
};

}  // namespace

Yv12Planes BufferPlanes(const PictureBuffer& buffer, uint32_t mb_columns) {
  return Yv12Planes{buffer.luma.get(), buffer.cr.get(), buffer.cb.get(), size_t{mb_columns} * 16,
                    size_t{mb_columns} * 8};
}

PictureBuffer* MpegVideoDecoder::ClaimPictureBuffer() {
  for (auto& buffer : picture_ring) {
    if (buffer != nullptr && buffer->locks == 0) {
      // A free buffer holds no frame; should one be left, it goes back rather than leak.
      ReleaseFrame(*buffer, frame_pool);
      buffer->output = false;
      return buffer.get();
    }
  }
  throw "Fatal error. Ring buffer full.";
}

void MpegVideoDecoder::AimAtPicture() {
  PictureBuffer& buffer = *current_picture;
  target = BufferPlanes(buffer, mb_columns);
  target_picture = &buffer;
  row_copy = {};
  const bool wide = mb_columns >= WidePictureColumns;
  const bool b_picture = picture.picture_coding_type == BPicture;
  // A narrow reference gets its frame when it is displayed.
  if (!b_picture && !wide) return;
  if (!frame_pool->Acquire(buffer.frame)) {
    buffer.frame = nullptr;  // decoding is being stopped; the buffer takes the picture
    return;
  }
  // Only a frame whose lock holds up nobody: a DirectDraw surface is not kept locked for
  // a whole picture's decoding (its lock may hold up other threads' drawing).
  if (!buffer.frame->MayStayLocked()) return;
  LockedFrame locked;
  if (!locked.Lock(*buffer.frame)) return;
  const Yv12Planes planes = locked.layout.PlanesAt(locked.address);
  const bool whole = locked.layout.width >= mb_columns * 16 && locked.layout.height >= mb_rows * 16;
  if (b_picture && whole) {
    target = planes;
    buffer.frame_locked = true;
    return;
  }
  if (!wide) {
    buffer.frame->Unlock();  // too small for the coded size: the copy crops it
    return;
  }
  // A reference stays in its buffer (it is predicted from after its frame has gone to the
  // display); a frame smaller than the coded size crops the copy.
  buffer.frame_locked = true;
  row_copy.picture = &buffer;
  row_copy.to = planes;
  row_copy.width = std::min(locked.layout.width, mb_columns * 16);
  row_copy.height = std::min(locked.layout.height, mb_rows * 16);
  row_copy.rows_done = 0;
  row_copy.next_address = static_cast<int32_t>(mb_columns);
}

void MpegVideoDecoder::CopyFrameRows(int32_t first, int32_t end) {
  const uint32_t top = static_cast<uint32_t>(first) * 16;
  const uint32_t bottom = std::min(static_cast<uint32_t>(end) * 16, row_copy.height);
  if (bottom <= top) return;
  const Yv12Planes from = BufferPlanes(*row_copy.picture, mb_columns);
  const Yv12Planes& to = row_copy.to;
  // `top` is even: the chroma rows of the lines top … bottom - 1 start at top / 2, and
  // there are as many as CopyYv12Area would copy for them.
  const uint32_t chroma_top = top / 2;
  const uint32_t chroma_rows = Yv12ChromaSamples(bottom) - chroma_top;
  const uint32_t chroma_width = Yv12ChromaSamples(row_copy.width);
  const auto at = [](uint8_t* plane, size_t pitch, uint32_t row) { return plane + row * pitch; };
  kernels->copy_rows_uncached(at(to.y, to.luma_pitch, top), static_cast<ptrdiff_t>(to.luma_pitch),
                              at(from.y, from.luma_pitch, top),
                              static_cast<ptrdiff_t>(from.luma_pitch), row_copy.width, bottom - top);
  for (const auto& [out, in] : {std::pair{to.u, from.u}, std::pair{to.v, from.v}}) {
    kernels->copy_rows_uncached(at(out, to.chroma_pitch, chroma_top),
                                static_cast<ptrdiff_t>(to.chroma_pitch),
                                at(in, from.chroma_pitch, chroma_top),
                                static_cast<ptrdiff_t>(from.chroma_pitch), chroma_width, chroma_rows);
  }
}

void MpegVideoDecoder::CopyFinishedRows() {
  const auto columns = static_cast<int32_t>(mb_columns);
  const int32_t final_rows = macroblock.past_address / columns;
  CopyFrameRows(row_copy.rows_done, final_rows);
  row_copy.rows_done = final_rows;
  row_copy.next_address = (final_rows + 1) * columns;
}

void MpegVideoDecoder::DisplayPicture() {
  picture_open = false;
  CopyPictureToFrame();
  const uint32_t type = picture.picture_coding_type;
  if (type == IPicture || type == PPicture) {
    if (future_picture == nullptr) {
      future_picture = current_picture;
      future_picture->locks |= HeldAsFuture;
      return;
    }
    if (past_picture != nullptr) past_picture->locks &= ~HeldAsPast;
    past_picture = future_picture;
    past_picture->locks = (past_picture->locks & ~HeldAsFuture) | HeldAsPast;
    future_picture = current_picture;
    future_picture->locks |= HeldAsFuture;
    current_picture = past_picture;
  }
  OutputPicture();
}

void MpegVideoDecoder::CopyPictureToFrame() {
  PictureBuffer& picture_buffer = *current_picture;
  if (picture_buffer.frame_locked) {
    // Decoded straight into its frame, or copied row by row: at most the last rows to copy.
    if (row_copy.picture == &picture_buffer) {
      CopyFrameRows(row_copy.rows_done, static_cast<int32_t>(mb_rows));
    }
    row_copy = {};
    picture_buffer.frame->Unlock();
    picture_buffer.frame_locked = false;
    return;
  }
  // Acquire gives false only for a pool without frames or one whose waits were cancelled
  // because decoding is being stopped; the picture then has no frame to show.
  if (picture_buffer.frame == nullptr && !frame_pool->Acquire(picture_buffer.frame)) {
    picture_buffer.frame = nullptr;
    return;
  }
  LockedFrame locked;
  if (!locked.Lock(*picture_buffer.frame)) return;
  const uint32_t rows = std::min(locked.layout.height, mb_rows * 16);
  const uint32_t columns = std::min(locked.layout.width, mb_columns * 16);
  CopyYv12Area(BufferPlanes(picture_buffer, mb_columns), locked.layout.PlanesAt(locked.address),
               columns, rows);
  picture_buffer.frame->Unlock();
}

int64_t MpegVideoDecoder::NextPictureTime() {
  const int64_t slot = current_picture->slot;
  if (group.origin < 0) group.origin = slot;
  const int64_t by_slot = slot - group.origin;
  int64_t time = group.next_time;
  // A slot ahead of the count after damage: pictures were lost before this one. Far ahead
  // is more likely a damaged temporal reference, and the count is kept.
  if (damage_from >= 0 && by_slot > time && by_slot - time <= MaxLostPictures) time = by_slot;
  // The pictures of the damaged group may still be followed by a lost one; those of a later
  // group show the count and the slots agree again.
  if (by_slot == time && current_picture->group_number > damage_from) damage_from = -1;
  group.next_time = time + 1;
  return time;
}

void MpegVideoDecoder::OutputPicture() {
  // A reference shown ahead of its turn (see ParsePictureHeader) is not shown again.
  if (current_picture->output) return;
  current_picture->output = true;
  VideoFrame* const frame = current_picture->frame;
  const int64_t time = NextPictureTime();
  if (frame != nullptr) {
    frame->timestamp = time * 10000000000LL / static_cast<int64_t>(frame_rate_x1000);
    current_picture->frame = nullptr;
    frame_sink->Submit(frame);
  }
  ++frames_output;
}

void MpegVideoDecoder::ReleaseHeldFrames() {
  for (auto& buffer : picture_ring) {
    if (buffer != nullptr) ReleaseFrame(*buffer, frame_pool);
  }
}

uint32_t MpegVideoDecoder::FrameRateFromCode(uint32_t code) {
  switch (code) {
    case 1: return 23976;
    case 2: return 24000;
    case 3: return 25000;
    case 4: return 29970;
    case 5: return 30000;
    case 6: return 50000;  // as ISO/IEC 11172-2 defines codes 6 and 7
    case 7: return 59940;
    case 8: return 60000;
    default: return 30000;
  }
}

}  // namespace kelmira
