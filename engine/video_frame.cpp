#include "engine/video_frame.h"

namespace kelmira {

VideoFrame::VideoFrame(uint32_t width, uint32_t height, OverlayRenderer* renderer,
                       Surface surface)
    : surface(surface), renderer(renderer), width(width), height(height),
      kind(FrameKind::RendererSurface) {
  if (surface) return;
  kind = FrameKind::SystemMemory;
  const size_t luma = size_t{width} * height;
  pixels = std::make_unique<uint8_t[]>(luma + luma / 2);
  planes[0] = pixels.get();
  planes[1] = planes[0] + luma;
  planes[2] = planes[1] + (size_t{width / 2} * height) / 2;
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

void VideoFrame::Unlock() {
  if (kind == FrameKind::RendererSurface && renderer && surface) renderer->UnlockSurface(surface);
}

}  // namespace kelmira
