#include "tools/decode_sink.h"

#include "output/yv12_layout.h"

namespace kelmira {

void DecodeSink::Submit(VideoFrame* frame) {
  ++submitted;
  uint32_t w = 0;
  uint32_t h = 0;
  int32_t p = 0;
  uint8_t* address = nullptr;
  if (frame->Lock(w, h, p, address)) {
    PictureView view;
    static_cast<Yv12Planes&>(view) = Yv12Layout::FromLock(w, h, p).PlanesAt(address);
    view.width = w;
    view.height = h;
    try {
      if (consumer) consumer(*frame, view);
    } catch (...) {
      // The consumer ran out of memory: the frame still goes back, and the decoding
      // learns of it.
      frame->Unlock();
      pool.Release(frame);
      throw;
    }
    frame->Unlock();
  }
  pool.Release(frame);
}

}  // namespace kelmira
