// The ring of picture buffers, the reordering into display order, and the copy of finished
// pictures into pooled frames with their timestamps.
#include <algorithm>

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
  }
}

PictureBuffer* MpegVideoDecoder::ClaimPictureBuffer() {
  for (auto& buffer : picture_ring) {
    if (buffer != nullptr && buffer->locks == 0) {
      // A free buffer holds no frame; should one be left, it goes back rather than leak.
      if (buffer->frame != nullptr) frame_pool->Release(buffer->frame);
      buffer->frame = nullptr;
      return buffer.get();
    }
  }
  throw "Fatal error. Ring buffer full.";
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
  // Acquire gives false only for a pool without frames or one whose waits were cancelled
  // because decoding is being stopped; the picture then has no frame to show.
  if (picture_buffer.frame == nullptr && !frame_pool->Acquire(picture_buffer.frame)) {
    picture_buffer.frame = nullptr;
    return;
  }
  uint32_t w = 0;
  uint32_t h = 0;
  int32_t p = 0;
  uint8_t* address = nullptr;
  if (!picture_buffer.frame->Lock(w, h, p, address)) return;
  const uint32_t width = mb_columns * 16;
  const uint32_t height = mb_rows * 16;
  const uint32_t rows = std::min(h, height);
  const uint32_t columns = std::min(w, width);
  const Yv12Planes from{picture_buffer.luma.get(), picture_buffer.cr.get(),
                        picture_buffer.cb.get(), width, width / 2};
  CopyYv12Area(from, Yv12Layout::FromLock(w, h, p).PlanesAt(address), columns, rows);
  picture_buffer.frame->Unlock();
}

void MpegVideoDecoder::OutputPicture() {
  VideoFrame* const frame = current_picture->frame;
  if (frame != nullptr) {
    frame->timestamp = static_cast<int64_t>(frames_output) * 10000000000LL /
                       static_cast<int64_t>(frame_rate_x1000);
    current_picture->frame = nullptr;
    frame_sink->Submit(frame);
  }
  ++frames_output;
}

void MpegVideoDecoder::ReleaseHeldFrames() {
  for (auto& buffer : picture_ring) {
    if (buffer != nullptr && buffer->frame != nullptr) {
      frame_pool->Release(buffer->frame);
      buffer->frame = nullptr;
    }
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
