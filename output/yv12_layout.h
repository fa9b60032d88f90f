// The YV12 layout every part of the player addresses pictures by: a picture of width W,
// height H and pitch P is H rows of luma at pitch P, then the V (Cr) plane P × H bytes from
// the start, then the U (Cb) plane ((P / 2) × H) / 2 bytes after that, each chroma plane
// H / 2 rows at pitch P / 2. A W × H area of a picture has W / 2 × H / 2 chroma samples in
// each plane (halves truncating): the one rule for odd widths and heights.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmira {

// Black in the studio range the pictures use: Y 16, Cb = Cr 128 (all-zero samples show green).
constexpr uint8_t Yv12BlackLuma = 16;
constexpr uint8_t Yv12BlackChroma = 128;

// The three planes of a picture (or of a picture's corner), each with its row pitch.
struct Yv12Planes {
  uint8_t* y = nullptr;
  uint8_t* v = nullptr;  // Cr
  uint8_t* u = nullptr;  // Cb
  size_t luma_pitch = 0;
  size_t chroma_pitch = 0;
};

// Plane arithmetic of a W × H picture at pitch P. Pure arithmetic; any thread.
struct Yv12Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;

  // A locked picture's layout; a negative pitch (no driver hands one out) counts as 0.
  static Yv12Layout FromLock(uint32_t width, uint32_t height, int32_t pitch) {
    return Yv12Layout{width, height, pitch > 0 ? static_cast<uint32_t>(pitch) : 0};
  }

  uint32_t ChromaPitch() const { return pitch / 2; }
  uint32_t ChromaWidth() const { return width / 2; }
  uint32_t ChromaHeight() const { return height / 2; }
  // Offsets of the V and U planes from the picture's first byte.
  size_t VOffset() const { return size_t{pitch} * height; }
  size_t UOffset() const { return VOffset() + (size_t{ChromaPitch()} * height) / 2; }
  // Bytes that hold all three planes, and also a clear of P × H × 3/2 bytes and a chroma
  // row for the last luma row of an odd height: what a surface allocates.
  size_t StorageBytes() const { return VOffset() + size_t{pitch} * ((height + 1) / 2); }
  // The planes of a picture whose first byte is at `address`.
  Yv12Planes PlanesAt(uint8_t* address) const {
    return Yv12Planes{address, address + VOffset(), address + UOffset(), pitch, ChromaPitch()};
  }
};

// Copies the top-left width × height luma samples and width / 2 × height / 2 samples of
// each chroma plane from `from` to `to`. The caller keeps the area inside both pictures.
// Any thread; never blocks.
void CopyYv12Area(const Yv12Planes& from, const Yv12Planes& to, uint32_t width, uint32_t height);

}  // namespace kelmira
