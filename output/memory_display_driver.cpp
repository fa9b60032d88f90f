/*
 * Runs the display operations against a surface store and a set of switchable failures, with no
 * real device behind them. A caller opens the device, then the interface, and only then can it
 * read capabilities, bind a window or create surfaces. Work on existing surfaces goes straight to
 * the store, whose answer decides whether a counter moves. The read-back methods report those
 * counters and the newest overlay. Apart from construction and destruction, each method holds
 * state_lock throughout, so a call sees one consistent set of options, flags and surfaces.
 */
#include "output/memory_display_driver.h"

namespace kelmira {

namespace {

// How many overlay and off-screen surfaces take surface memory.
size_t SurfaceMemoryInUse(const SurfaceStore& store) {
  // The primary surface is left out, so one overlay and two off-screen surfaces count as 3 whether
  // or not a primary exists.
  return store.Count(SurfaceKind::Overlay) + store.Count(SurfaceKind::Offscreen);
}

}  // namespace

MemoryDisplayDriver::MemoryDisplayDriver(const MemoryDriverOptions& options) : options(options) {}

MemoryDisplayDriver::~MemoryDisplayDriver() = default;

bool MemoryDisplayDriver::OpenDevice() {
  LockGuard guard(state_lock);
  // A refused open returns before touching device_open, so a device that was already open stays
  // open.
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

// Clears the flags and the window but leaves surfaces, counters and options alone. Surfaces that
// outlive the close can still be unlocked and released, because those calls do not check the
// flags; new ones need both opens again.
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

DisplaySurface* MemoryDisplayDriver::CreatePrimarySurface() {
  LockGuard guard(state_lock);
  if (!interface_open || options.fail_primary) return nullptr;
  return SurfaceStore::Handle(store.Make(SurfaceKind::Primary, 0, 0));
}

DisplaySurface* MemoryDisplayDriver::CreateOverlaySurface(uint32_t width, uint32_t height) {
  LockGuard guard(state_lock);
  // With fail_overlay alone, GetCapabilities still reports an overlay and the failure shows up
  // only here; without has_overlay both agree that there is none.
  if (!interface_open || options.fail_overlay || !options.has_overlay) return nullptr;
  // The limit is tested before the new surface is counted: with surface_memory at 2, one overlay
  // and one off-screen surface make 2 >= 2 and this call fails until one is released. Zero refuses
  // every request.
  if (options.surface_memory >= 0 && SurfaceMemoryInUse(store) >= size_t(options.surface_memory)) {
    return nullptr;
  }
  StoredSurface* const made = store.Make(SurfaceKind::Overlay, width, height, options.extra_pitch);
  if (made != nullptr) ++overlays_created;
  return SurfaceStore::Handle(made);
}

DisplaySurface* MemoryDisplayDriver::CreateOffscreenSurface(uint32_t width, uint32_t height) {
  LockGuard guard(state_lock);
  if (!interface_open || options.fail_offscreen) return nullptr;
  if (options.surface_memory >= 0 && SurfaceMemoryInUse(store) >= size_t(options.surface_memory)) {
    return nullptr;
  }
  return SurfaceStore::Handle(
      store.Make(SurfaceKind::Offscreen, width, height, options.extra_pitch));
}

void MemoryDisplayDriver::ReleaseSurface(DisplaySurface* surface) {
  LockGuard guard(state_lock);
  uint32_t ended_locks = 0;
  // Locks that end with their surface get no Unlock of their own, so they come off here: with 3
  // outstanding and 2 ended by the release, 1 remains.
  if (store.Release(surface, ended_locks)) outstanding_locks -= int32_t(ended_locks);
}

bool MemoryDisplayDriver::Lock(DisplaySurface* surface, SurfaceLock& lock) {
  LockGuard guard(state_lock);
  // fail_lock is tested first, so a simulated failure never reaches the store and leaves `lock` as
  // the caller passed it.
  if (options.fail_lock || !store.Lock(surface, lock)) return false;
  ++outstanding_locks;
  return true;
}

void MemoryDisplayDriver::Unlock(DisplaySurface* surface) {
  LockGuard guard(state_lock);
  // Only an unlock the store accepts is counted, so a stray one cannot unbalance the total.
  // fail_lock is not consulted, which lets locks taken before it was switched on still be given
  // back.
  if (store.Unlock(surface) != nullptr) --outstanding_locks;
}

bool MemoryDisplayDriver::LongLocksHoldUpNobody() const {
  LockGuard guard(state_lock);
  return !options.locks_hold_up_others;
}

bool MemoryDisplayDriver::Blit(DisplaySurface* destination, DisplaySurface* source,
                               uint32_t width, uint32_t height) {
  LockGuard guard(state_lock);
  // A simulated failure skips the store's copy altogether, so the destination keeps its contents.
  if (options.fail_blit || store.Blit(destination, source, width, height) == nullptr) {
    return false;
  }
  ++blits;
  return true;
}

void MemoryDisplayDriver::UpdateOverlay(DisplaySurface* overlay, const SurfaceRect& source,
                                        DisplaySurface* primary, const SurfaceRect& destination,
                                        bool show) {
  LockGuard guard(state_lock);
  // Hiding the overlay or repeating the same placement counts as an update too.
  if (store.Place(overlay, source, primary, destination, show) != nullptr) ++overlay_updates;
}

// Takes effect from the next call and undoes nothing: an open device stays open, and existing
// surfaces keep their pitch. Lowering surface_memory below the number in use releases none, but
// blocks new ones until enough are gone.
void MemoryDisplayDriver::SetOptions(const MemoryDriverOptions& new_options) {
  LockGuard guard(state_lock);
  options = new_options;
}

OverlayState MemoryDisplayDriver::Overlay() const {
  LockGuard guard(state_lock);
  const StoredSurface* const overlay = store.NewestOverlay();
  if (overlay == nullptr) return {};
  OverlayState state;
  state.exists = true;
  state.shown = overlay->shown;
  state.placed = overlay->placed;
  state.source = overlay->source;
  state.destination = overlay->destination;
  state.width = overlay->layout.width;
  state.height = overlay->layout.height;
  state.pitch = int32_t(overlay->layout.pitch);
  return state;
}

std::vector<uint8_t> MemoryDisplayDriver::OverlayBytes() const {
  LockGuard guard(state_lock);
  const StoredSurface* const overlay = store.NewestOverlay();
  if (overlay == nullptr) return {};
  // state_lock does not hold back a thread writing through a locked surface's address, since Lock
  // drops it on return.
  return std::vector<uint8_t>(overlay->bytes.get(), overlay->bytes.get() + overlay->Size());
}

SurfaceLock MemoryDisplayDriver::Describe(DisplaySurface* surface) const {
  LockGuard guard(state_lock);
  const StoredSurface* const found = store.Find(surface);
  if (found == nullptr || found->kind == SurfaceKind::Primary) return {};
  // The address stays null because nothing is locked here: the result gives the layout only, and
  // no Unlock is due.
  return SurfaceLock{found->layout.width, found->layout.height, int32_t(found->layout.pitch),
                     nullptr};
}

size_t MemoryDisplayDriver::LiveSurfaces() const {
  LockGuard guard(state_lock);
  return store.Count();
}

size_t MemoryDisplayDriver::LiveOffscreenSurfaces() const {
  LockGuard guard(state_lock);
  return store.Count(SurfaceKind::Offscreen);
}

// A running total that neither releasing an overlay nor closing the device lowers.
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
