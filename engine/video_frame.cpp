/*
 * The constructor settles where the picture lives: a given surface is kept, and a null one is
 * replaced by a heap buffer. Lock and Unlock follow that choice, so a producer writes both kinds
 * the same way.
 */
#include "engine/video_frame.h"

#include "output/yv12_layout.h"

namespace kelmira {

VideoFrame::VideoFrame(uint32_t width, uint32_t height, OverlayRenderer* renderer,
                       Surface surface)
    : surface(surface), renderer(renderer), width(width), height(height),
      kind(FrameKind::RendererSurface) {
  if (surface) return;
  kind = FrameKind::SystemMemory;
  // W × H × 3/2 bytes for the pool's sizes, multiples of 16, which the planes fill exactly.
  const Yv12Layout layout{width, height, width};
  // For 352 × 288 this is 152064 bytes, which make_unique also sets to zero.
  pixels = std::make_unique<uint8_t[]>(layout.StorageBytes());
  const Yv12Planes at = layout.PlanesAt(pixels.get());
  planes[0] = at.y;
  planes[1] = at.v;
  planes[2] = at.u;
}

VideoFrame::~VideoFrame() {
  if (surface && renderer) renderer->ReleaseFrameSurface(surface);
}

bool VideoFrame::Lock(uint32_t& width_out, uint32_t& height_out, int32_t& pitch,
                      uint8_t*& address) {
  if (kind == FrameKind::RendererSurface && renderer && surface) {
    return renderer->LockSurface(surface, width_out, height_out, pitch, address);
  }
  width_out = width;
  height_out = height;
  pitch = static_cast<int32_t>(width);
  address = pixels.get();
  return true;
}

bool VideoFrame::MayStayLocked() const {
  return kind == FrameKind::SystemMemory || renderer == nullptr || renderer->LongLocksHoldUpNobody();
}

void VideoFrame::Unlock() {
  // Tests the same three conditions as Lock, so the renderer is asked to unlock only what it was
  // asked to lock.
  if (kind == FrameKind::RendererSurface && renderer && surface) renderer->UnlockSurface(surface);
}

}  // namespace kelmira
