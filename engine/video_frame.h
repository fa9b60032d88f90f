// One pooled YV12 picture with its presentation time, held either in a renderer surface or
// in a heap buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "output/overlay_renderer.h"

namespace kelmira {

enum class FrameKind { RendererSurface, SystemMemory };

struct FrameFormat {
  uint32_t count = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

class VideoFrame {
 public:
  // Made only by FramePool::Allocate. A frame with a surface takes ownership of it.
  VideoFrame(uint32_t width, uint32_t height, OverlayRenderer* renderer, Surface surface);
  ~VideoFrame();  // frees `pixels` or gives `surface` back to its renderer
  VideoFrame(const VideoFrame&) = delete;
  VideoFrame& operator=(const VideoFrame&) = delete;

  // Producer or presenter thread. Reports the picture's width, height, pitch and first
  // byte; the planes follow the YV12 layout at that pitch. A surface frame asks its
  // renderer (false when the surface cannot be locked; then nothing may be written);
  // a system-memory frame always succeeds with pitch = width.
  bool Lock(uint32_t& width, uint32_t& height, int32_t& pitch, uint8_t*& address);
  // Ends a successful Lock.
  void Unlock();
  // Producer thread. Whether the frame may stay locked while a whole picture is decoded
  // into it: a system-memory frame always, a surface when its renderer's locks hold up
  // no other thread.
  bool MayStayLocked() const;

  std::unique_ptr<uint8_t[]> pixels;  // SystemMemory: W × H × 3/2 bytes
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};  // SystemMemory: Y, V (Cr), U (Cb)
  Surface surface = nullptr;
  OverlayRenderer* renderer = nullptr;
  int64_t timestamp = 0;  // ticks from the start of the stream, set before Submit
  int32_t use_count = 0;  // guarded by the pool's lock: 0 free, 1 held or queued
  uint32_t width;
  uint32_t height;
  FrameKind kind;
};

}  // namespace kelmira
