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
    const Yv12Layout layout = Yv12Layout::FromLock(w, h, p);
    const Yv12Planes planes = layout.PlanesAt(address);
    PictureView view;
    view.y = planes.y;
    view.v = planes.v;
    view.u = planes.u;
    view.luma_pitch = static_cast<int32_t>(layout.pitch);
    view.chroma_pitch = static_cast<int32_t>(layout.ChromaPitch());
    view.width = w;
    view.height = h;
    if (consumer) consumer(*frame, view);
    frame->Unlock();
  }
  pool.Release(frame);
}

}  // namespace kelmira
