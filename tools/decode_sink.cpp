#include "tools/decode_sink.h"

namespace kelmira {

void DecodeSink::Submit(VideoFrame* frame) {
  ++submitted;
  uint32_t w = 0;
  uint32_t h = 0;
  int32_t p = 0;
  uint8_t* address = nullptr;
  if (frame->Lock(w, h, p, address)) {
    PictureView view;
    view.y = address;
    view.v = address + static_cast<int64_t>(h) * p;
    view.u = view.v + ((p / 2) * static_cast<int64_t>(h)) / 2;
    view.luma_pitch = p;
    view.chroma_pitch = p / 2;
    view.width = w;
    view.height = h;
    if (consumer) consumer(*frame, view);
    frame->Unlock();
  }
  pool.Release(frame);
}

}  // namespace kelmira
