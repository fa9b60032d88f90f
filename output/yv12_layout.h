// The YV12 layout every part of the player addresses pictures by: a picture of width W,
// height H and pitch P is H rows of luma at pitch P, then the V (Cr) plane P × H bytes from
// the start, then the U (Cb) plane after it, each chroma plane (H + 1) / 2 rows at pitch
// P / 2. A W × H area of a picture has (W + 1) / 2 × (H + 1) / 2 chroma samples in each
// plane, so the last column and row of an odd size keep a chroma sample of their own: the
// one rule for odd widths and heights. For an even H the U plane starts ((P / 2) × H) / 2
// bytes after the V plane, as every YV12 surface has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmira {

// Chroma samples of a row or column of `samples` luma samples: an odd last sample has one of
// its own.
constexpr uint32_t Yv12ChromaSamples(uint32_t samples) { return (samples + 1) / 2; }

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
  uint32_t ChromaWidth() const { return Yv12ChromaSamples(width); }
  uint32_t ChromaHeight() const { return Yv12ChromaSamples(height); }
  // Offsets of the V and U planes from the picture's first byte, and of the first byte
  // after the U plane's last row.
  size_t VOffset() const { return size_t{pitch} * height; }
  size_t UOffset() const { return VOffset() + size_t{ChromaPitch()} * ChromaHeight(); }
  size_t EndOffset() const { return UOffset() + size_t{ChromaPitch()} * ChromaHeight(); }
  // Bytes that hold all three planes and also a clear of P × H × 3/2 bytes: what a
  // surface allocates.
  size_t StorageBytes() const { return VOffset() + size_t{pitch} * Yv12ChromaSamples(height); }
  // The planes of a picture whose first byte is at `address`.
  Yv12Planes PlanesAt(uint8_t* address) const {
    return Yv12Planes{address, address + VOffset(), address + UOffset(), pitch, ChromaPitch()};
  }
};

// Copies the top-left width × height luma samples and (width + 1) / 2 × (height + 1) / 2
// samples of each chroma plane from `from` to `to`. The caller keeps the area inside both
// pictures. Any thread; never blocks.
void CopyYv12Area(const Yv12Planes& from, const Yv12Planes& to, uint32_t width, uint32_t height);

// Fills the samples of a full_width × full_height picture that lie outside its top-left
// width × height area (in chroma, outside its (width + 1) / 2 × (height + 1) / 2 samples)
// from the area's nearest edge sample: every padding column repeats the area's last column,
// every padding row its last row. So a scaler or a filtered chroma upsampling that reads
// past the visible picture finds the picture's own colours. Nothing when the area is empty
// or not smaller. Any thread; never blocks.
void ExtendYv12Edges(const Yv12Planes& planes, uint32_t width, uint32_t height,
                     uint32_t full_width, uint32_t full_height);

}  // namespace kelmira
