// The surfaces of a display driver that keeps them in ordinary memory: their YV12 bytes,
// lock counts and the overlay's placement, with the one set of rules every such driver
// follows (size limit, pitch, what a blit copies). Shared by the memory driver and the GTK
// driver. Not thread-safe: each driver calls it with its own lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "output/display_driver.h"
#include "output/yv12_layout.h"

namespace kelmira {

enum class SurfaceKind { Primary, Overlay, Offscreen };

struct StoredSurface {
  SurfaceKind kind = SurfaceKind::Primary;
  Yv12Layout layout;                 // the primary surface (the screen) has none
  std::unique_ptr<uint8_t[]> bytes;  // layout.StorageBytes(), zeroed; null for the primary
  uint32_t locks = 0;                // Locks not yet ended: the contents may be half-written
  // The overlay's placement on the screen.
  bool shown = false;
  bool placed = false;  // placed at least once
  SurfaceRect source;
  SurfaceRect destination;

  Yv12Planes Planes() const { return layout.PlanesAt(bytes.get()); }
  size_t Size() const { return bytes ? layout.StorageBytes() : 0; }
};

class SurfaceStore {
 public:
  // Neither side of a surface may exceed this: the sources accept no picture beyond 4096,
  // and a hostile size must not make a driver allocate gigabytes.
  static constexpr uint32_t MaxSide = 8192;

  // `row_alignment` (a power of two, at least 2) is what each row's start is aligned to;
  // a surface's pitch is its width rounded up to it, which keeps the pitch even so that
  // the chroma pitch is exactly half.
  explicit SurfaceStore(uint32_t row_alignment) : row_alignment(row_alignment) {}

  // A new surface, or null for an overlay or off-screen size of 0 or beyond MaxSide, or
  // when the heap cannot hold it. `extra_pitch` (rounded up to even) widens every row.
  // A new overlay becomes the newest overlay.
  StoredSurface* Make(SurfaceKind kind, uint32_t width, uint32_t height,
                      uint32_t extra_pitch = 0);
  // The surface behind a handle this store made and still holds, or null.
  StoredSurface* Find(DisplaySurface* handle) const;
  static DisplaySurface* Handle(StoredSurface* surface) {
    return reinterpret_cast<DisplaySurface*>(surface);
  }
  // Frees a surface; false for an unknown handle. `locks` of the freed surface in
  // `ended_locks` (its Locks that will never be ended).
  bool Release(DisplaySurface* handle, uint32_t& ended_locks);
  // Frees every surface.
  void Clear();

  // Locks an overlay or off-screen surface: false for the primary or an unknown handle.
  bool Lock(DisplaySurface* handle, SurfaceLock& lock);
  // Ends one Lock; the surface whose lock ended, or null when there was none to end.
  StoredSurface* Unlock(DisplaySurface* handle);
  // Copies the rectangle (0, 0, width, height) of `source` to (0, 0) of `destination` by
  // the layout's rule (width × height luma, width / 2 × height / 2 chroma). The
  // destination, or null when either is unknown, the primary or the same surface, or the
  // rectangle is empty or reaches outside either surface, as a blitter refuses.
  StoredSurface* Blit(DisplaySurface* destination, DisplaySurface* source, uint32_t width,
                      uint32_t height);
  // Places an overlay over the primary surface; the overlay, or null when `overlay` is not
  // an overlay of this store or `primary` not its primary surface.
  StoredSurface* Place(DisplaySurface* overlay, const SurfaceRect& source,
                       DisplaySurface* primary, const SurfaceRect& destination, bool show);

  // The newest overlay still alive, or null.
  StoredSurface* NewestOverlay() const { return newest_overlay; }
  size_t Count() const { return surfaces.size(); }
  size_t Count(SurfaceKind kind) const;

 private:
  const uint32_t row_alignment;
  std::vector<std::unique_ptr<StoredSurface>> surfaces;
  StoredSurface* newest_overlay = nullptr;
};

}  // namespace kelmira
