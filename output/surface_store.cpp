/*
 * Keeps each surface as a heap record in a vector and hands out the record's address as an opaque
 * handle. Calls that take a handle look it up with Find first, so an unknown one is refused
 * without being dereferenced. Checks come before changes: a refused call leaves the stored
 * surfaces as they were. Callers get the affected record back, or null, and can act on its state.
 */
#include "output/surface_store.h"

#include <algorithm>
#include <new>

namespace kelmira {

StoredSurface* SurfaceStore::Make(SurfaceKind kind, uint32_t width, uint32_t height,
                                  uint32_t extra_pitch) {
  auto surface = std::make_unique<StoredSurface>();
  surface->kind = kind;
  // The primary skips this block: its size is ignored and it keeps no layout or bytes, which is
  // why Lock and Blit refuse it.
  if (kind != SurfaceKind::Primary) {
    if (width == 0 || height == 0 || width > MaxSide || height > MaxSide) return nullptr;
    // With an alignment of 16, a width of 642 and an extra pitch of 3, the row is 656 + 4 = 660
    // bytes.
    const uint32_t pitch =
        ((width + row_alignment - 1) & ~(row_alignment - 1)) + ((extra_pitch + 1) & ~1u);
    surface->layout = Yv12Layout{width, height, pitch};
    // The trailing () zeroes the bytes, and nothrow turns a failed allocation into the null tested
    // next.
    surface->bytes.reset(new (std::nothrow) uint8_t[surface->layout.StorageBytes()]());
    if (!surface->bytes) return nullptr;
  }
  // Taken before the move empties `surface`. It stays valid as the vector grows, since only the
  // owning pointers move, not the records.
  StoredSurface* const made = surface.get();
  surfaces.push_back(std::move(surface));
  if (kind == SurfaceKind::Overlay) newest_overlay = made;
  return made;
}

// Compares addresses only, so a stale handle is harmless to look up, unless a newer record has
// reused its address.
StoredSurface* SurfaceStore::Find(DisplaySurface* handle) const {
  for (const auto& surface : surfaces) {
    if (Handle(surface.get()) == handle) return surface.get();
  }
  return nullptr;
}

bool SurfaceStore::Release(DisplaySurface* handle, uint32_t& ended_locks) {
  StoredSurface* const found = Find(handle);
  if (found == nullptr) return false;
  // Read before the erase, which destroys the record `found` points to.
  ended_locks = found->locks;
  if (found == newest_overlay) newest_overlay = nullptr;
  std::erase_if(surfaces, [found](const auto& surface) { return surface.get() == found; });
  return true;
}

void SurfaceStore::Clear() {
  newest_overlay = nullptr;
  surfaces.clear();
}

bool SurfaceStore::Lock(DisplaySurface* handle, SurfaceLock& lock) {
  StoredSurface* const found = Find(handle);
  if (found == nullptr || found->kind == SurfaceKind::Primary) return false;
  // Locks are counted, not exclusive: a second Lock of the same surface succeeds with the same
  // address, and each needs its own Unlock.
  ++found->locks;
  lock.width = found->layout.width;
  lock.height = found->layout.height;
  lock.pitch = static_cast<int32_t>(found->layout.pitch);
  lock.address = found->bytes.get();
  return true;
}

StoredSurface* SurfaceStore::Unlock(DisplaySurface* handle) {
  StoredSurface* const found = Find(handle);
  if (found == nullptr || found->locks == 0) return nullptr;
  --found->locks;
  return found;
}

StoredSurface* SurfaceStore::Blit(DisplaySurface* destination, DisplaySurface* source,
                                  uint32_t width, uint32_t height) {
  StoredSurface* const to = Find(destination);
  StoredSurface* const from = Find(source);
  if (to == nullptr || from == nullptr || to == from || to->kind == SurfaceKind::Primary ||
      from->kind == SurfaceKind::Primary) {
    return nullptr;
  }
  // Nothing is clipped: a 640 × 480 blit into a 320 × 240 overlay is refused as a whole.
  if (width == 0 || height == 0 || width > std::min(to->layout.width, from->layout.width) ||
      height > std::min(to->layout.height, from->layout.height)) {
    return nullptr;
  }
  CopyYv12Area(from->Planes(), to->Planes(), width, height);
  return to;
}

StoredSurface* SurfaceStore::Place(DisplaySurface* overlay, const SurfaceRect& source,
                                   DisplaySurface* primary, const SurfaceRect& destination,
                                   bool show) {
  StoredSurface* const found = Find(overlay);
  StoredSurface* const screen = Find(primary);
  if (found == nullptr || found->kind != SurfaceKind::Overlay || screen == nullptr ||
      screen->kind != SurfaceKind::Primary) {
    return nullptr;
  }
  // The rectangles are stored as given, without a bounds check, and no pixels are copied here.
  found->source = source;
  found->destination = destination;
  found->shown = show;
  found->placed = true;
  return found;
}

size_t SurfaceStore::Count(SurfaceKind kind) const {
  return static_cast<size_t>(std::count_if(surfaces.begin(), surfaces.end(),
                                           [kind](const auto& s) { return s->kind == kind; }));
}

}  // namespace kelmira
