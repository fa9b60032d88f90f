#include "output/memory_display_driver.h"

#include <algorithm>
#include <cstring>

namespace kelmira {

namespace {
enum SurfaceKind { PrimaryKind, OverlayKind, OffscreenKind };
}  // namespace

// Never a definition of DisplaySurface: the GTK driver may link into the same program
// with its own, so handles are this type cast to the opaque one and back.
struct MemoryDisplayDriver::MemorySurface {
  int kind = PrimaryKind;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t pitch = 0;
  std::vector<uint8_t> bytes;  // pitch × height × 3/2; empty for the primary
  int32_t locks = 0;
  OverlayState placement;  // overlays only
};

DisplaySurface* MemoryDisplayDriver::Handle(MemorySurface* surface) {
  return reinterpret_cast<DisplaySurface*>(surface);
}

namespace {
// Plane offsets of a YV12 surface by the layout every part of the player addresses.
size_t VOffset(uint32_t height, int32_t pitch) { return size_t(height) * uint32_t(pitch); }
size_t UOffset(uint32_t height, int32_t pitch) {
  return VOffset(height, pitch) + (size_t(uint32_t(pitch) / 2) * height) / 2;
}
}  // namespace

MemoryDisplayDriver::MemoryDisplayDriver(const MemoryDriverOptions& options) : options(options) {}

MemoryDisplayDriver::~MemoryDisplayDriver() = default;

MemoryDisplayDriver::MemorySurface* MemoryDisplayDriver::Find(DisplaySurface* surface) const {
  for (const auto& candidate : surfaces) {
    if (Handle(candidate.get()) == surface) return candidate.get();
  }
  return nullptr;
}

size_t MemoryDisplayDriver::SurfaceMemoryInUse() const {
  return size_t(std::count_if(surfaces.begin(), surfaces.end(),
                              [](const auto& s) { return s->kind != PrimaryKind; }));
}

bool MemoryDisplayDriver::OpenDevice() {
  LockGuard guard(state_lock);
  if (options.fail_open_device) return false;
  device_open = true;
  return true;
}

bool MemoryDisplayDriver::OpenInterface() {
  LockGuard guard(state_lock);
  if (!device_open || options.fail_open_interface) return false;
  interface_open = true;
  return true;
}

void MemoryDisplayDriver::CloseDevice() {
  LockGuard guard(state_lock);
  device_open = false;
  interface_open = false;
  window = nullptr;
}

bool MemoryDisplayDriver::GetCapabilities(bool& has_overlay) {
  LockGuard guard(state_lock);
  if (!interface_open || options.fail_capabilities) return false;
  has_overlay = options.has_overlay;
  return true;
}

bool MemoryDisplayDriver::SetCooperation(WindowHandle window_handle) {
  LockGuard guard(state_lock);
  if (!interface_open || options.fail_cooperation) return false;
  window = window_handle;
  return true;
}

DisplaySurface* MemoryDisplayDriver::Make(int kind, uint32_t width, uint32_t height) {
  // Sizes are bounded so that a hostile size cannot make the test driver allocate
  // gigabytes; a real device refuses such surfaces too.
  constexpr uint32_t MaxSide = 8192;
  if (kind != PrimaryKind) {
    if (width == 0 || height == 0 || width > MaxSide || height > MaxSide) return nullptr;
    if (options.surface_memory >= 0 && SurfaceMemoryInUse() >= size_t(options.surface_memory)) {
      return nullptr;
    }
  }
  auto surface = std::make_unique<MemorySurface>();
  surface->kind = kind;
  if (kind != PrimaryKind) {
    surface->width = width;
    surface->height = height;
    surface->pitch = int32_t(width + ((options.extra_pitch + 1) & ~1u));
    // Both chroma planes of (height + 1) / 2 rows: room for the pitch × height × 3/2
    // bytes that a clear of the whole surface writes, odd heights included.
    surface->bytes.assign(VOffset(height, surface->pitch) +
                              2 * size_t(uint32_t(surface->pitch) / 2) * ((height + 1) / 2),
                          0);
  }
  MemorySurface* const made = surface.get();
  surfaces.push_back(std::move(surface));
  if (kind == OverlayKind) {
    newest_overlay = made;
    ++overlays_created;
  }
  return Handle(made);
}

DisplaySurface* MemoryDisplayDriver::CreatePrimarySurface() {
  LockGuard guard(state_lock);
  if (!interface_open || options.fail_primary) return nullptr;
  return Make(PrimaryKind, 0, 0);
}

DisplaySurface* MemoryDisplayDriver::CreateOverlaySurface(uint32_t width, uint32_t height) {
  LockGuard guard(state_lock);
  if (!interface_open || options.fail_overlay || !options.has_overlay) return nullptr;
  return Make(OverlayKind, width, height);
}

DisplaySurface* MemoryDisplayDriver::CreateOffscreenSurface(uint32_t width, uint32_t height) {
  LockGuard guard(state_lock);
  if (!interface_open || options.fail_offscreen) return nullptr;
  return Make(OffscreenKind, width, height);
}

void MemoryDisplayDriver::ReleaseSurface(DisplaySurface* surface) {
  LockGuard guard(state_lock);
  MemorySurface* const found = Find(surface);
  if (!found) return;
  outstanding_locks -= found->locks;
  if (found == newest_overlay) newest_overlay = nullptr;
  surfaces.erase(std::find_if(surfaces.begin(), surfaces.end(),
                              [found](const auto& s) { return s.get() == found; }));
}

bool MemoryDisplayDriver::Lock(DisplaySurface* surface, SurfaceLock& lock) {
  LockGuard guard(state_lock);
  MemorySurface* const found = Find(surface);
  if (!found || found->kind == PrimaryKind || options.fail_lock) return false;
  lock.width = found->width;
  lock.height = found->height;
  lock.pitch = found->pitch;
  lock.address = found->bytes.data();
  ++found->locks;
  ++outstanding_locks;
  return true;
}

void MemoryDisplayDriver::Unlock(DisplaySurface* surface) {
  LockGuard guard(state_lock);
  MemorySurface* const found = Find(surface);
  if (!found || found->locks == 0) return;
  --found->locks;
  --outstanding_locks;
}

bool MemoryDisplayDriver::Blit(DisplaySurface* destination, DisplaySurface* source,
                               uint32_t width, uint32_t height) {
  LockGuard guard(state_lock);
  MemorySurface* const to = Find(destination);
  MemorySurface* const from = Find(source);
  if (!to || !from || to->kind == PrimaryKind || from->kind == PrimaryKind || options.fail_blit) {
    return false;
  }
  // A rectangle reaching outside either surface is refused, as a blitter does.
  if (width > from->width || height > from->height || width > to->width ||
      height > to->height) {
    return false;
  }
  const auto copy_plane = [&](size_t to_offset, size_t from_offset, uint32_t rows,
                              uint32_t row_bytes, uint32_t to_pitch, uint32_t from_pitch) {
    for (uint32_t row = 0; row < rows; ++row) {
      std::memcpy(to->bytes.data() + to_offset + size_t(row) * to_pitch,
                  from->bytes.data() + from_offset + size_t(row) * from_pitch, row_bytes);
    }
  };
  const uint32_t to_pitch = uint32_t(to->pitch);
  const uint32_t from_pitch = uint32_t(from->pitch);
  copy_plane(0, 0, height, width, to_pitch, from_pitch);
  copy_plane(VOffset(to->height, to->pitch), VOffset(from->height, from->pitch), height / 2,
             width / 2, to_pitch / 2, from_pitch / 2);
  copy_plane(UOffset(to->height, to->pitch), UOffset(from->height, from->pitch), height / 2,
             width / 2, to_pitch / 2, from_pitch / 2);
  ++blits;
  return true;
}

void MemoryDisplayDriver::UpdateOverlay(DisplaySurface* overlay, const SurfaceRect& source,
                                        DisplaySurface* primary, const SurfaceRect& destination,
                                        bool show) {
  LockGuard guard(state_lock);
  MemorySurface* const found = Find(overlay);
  MemorySurface* const screen = Find(primary);
  if (!found || found->kind != OverlayKind || !screen || screen->kind != PrimaryKind) return;
  found->placement.placed = true;
  found->placement.shown = show;
  found->placement.source = source;
  found->placement.destination = destination;
  ++overlay_updates;
}

void MemoryDisplayDriver::SetOptions(const MemoryDriverOptions& new_options) {
  LockGuard guard(state_lock);
  options = new_options;
}

OverlayState MemoryDisplayDriver::Overlay() const {
  LockGuard guard(state_lock);
  if (!newest_overlay) return {};
  OverlayState state = newest_overlay->placement;
  state.exists = true;
  state.width = newest_overlay->width;
  state.height = newest_overlay->height;
  state.pitch = newest_overlay->pitch;
  return state;
}

std::vector<uint8_t> MemoryDisplayDriver::OverlayBytes() const {
  LockGuard guard(state_lock);
  return newest_overlay ? newest_overlay->bytes : std::vector<uint8_t>{};
}

SurfaceLock MemoryDisplayDriver::Describe(DisplaySurface* surface) const {
  LockGuard guard(state_lock);
  MemorySurface* const found = Find(surface);
  if (!found || found->kind == PrimaryKind) return {};
  return SurfaceLock{found->width, found->height, found->pitch, nullptr};
}

std::vector<uint8_t> MemoryDisplayDriver::SurfaceBytes(DisplaySurface* surface) const {
  LockGuard guard(state_lock);
  MemorySurface* const found = Find(surface);
  return found ? found->bytes : std::vector<uint8_t>{};
}

size_t MemoryDisplayDriver::LiveSurfaces() const {
  LockGuard guard(state_lock);
  return surfaces.size();
}

size_t MemoryDisplayDriver::LiveOffscreenSurfaces() const {
  LockGuard guard(state_lock);
  return size_t(std::count_if(surfaces.begin(), surfaces.end(),
                              [](const auto& s) { return s->kind == OffscreenKind; }));
}

uint32_t MemoryDisplayDriver::OverlaysCreated() const {
  LockGuard guard(state_lock);
  return overlays_created;
}

uint32_t MemoryDisplayDriver::OverlayUpdates() const {
  LockGuard guard(state_lock);
  return overlay_updates;
}

uint32_t MemoryDisplayDriver::Blits() const {
  LockGuard guard(state_lock);
  return blits;
}

int32_t MemoryDisplayDriver::OutstandingLocks() const {
  LockGuard guard(state_lock);
  return outstanding_locks;
}

bool MemoryDisplayDriver::DeviceOpen() const {
  LockGuard guard(state_lock);
  return device_open;
}

WindowHandle MemoryDisplayDriver::CooperationWindow() const {
  LockGuard guard(state_lock);
  return window;
}

}  // namespace kelmira
