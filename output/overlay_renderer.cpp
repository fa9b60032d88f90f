/*
 * Each public call takes the recursive lock, tests the state it needs and passes the work to the
 * driver. State builds up in order: the device opens, then both surfaces are made, then `ready` is
 * set; teardown runs the other way. Frame surfaces are created, locked, filled and unlocked
 * through the calls here, and PresentFrameSurface then blits one into the overlay. Each change of
 * position, visibility or picture ends in PlaceOverlay, which reads the stored position, size and
 * flags.
 */
#include "output/overlay_renderer.h"

#include <algorithm>

#include "output/yv12_layout.h"

namespace kelmira {

OverlayRenderer::OverlayRenderer(DisplayDriver* driver) : driver(driver) {}

OverlayRenderer::~OverlayRenderer() { Release(); }

bool OverlayRenderer::Initialize(WindowHandle window_handle, uint32_t new_width,
                                 uint32_t new_height) {
  LockGuard guard(lock);
  // A second set-up would otherwise leave the first device and its surfaces behind.
  Release();
  if (!driver->OpenDevice()) throw renderer_text::DeviceCreateFailed;
  if (!driver->OpenInterface()) {
    // `device_open` is still false here, so Release would not close the device; it has to be
    // closed by hand.
    driver->CloseDevice();
    throw renderer_text::InterfaceFailed;
  }
  // Set before SetUp, so that if SetUp throws or finds no overlay support, a later Release or the
  // destructor still closes the device.
  device_open = true;
  return SetUp(window_handle, new_width, new_height);
}

bool OverlayRenderer::SetUp(WindowHandle window_handle, uint32_t new_width,
                            uint32_t new_height) {
  if (!device_open) return false;
  bool has_overlay = false;
  if (!driver->GetCapabilities(has_overlay)) throw renderer_text::CapabilitiesFailed;
  if (!has_overlay) return false;
  if (!driver->SetCooperation(window_handle)) throw renderer_text::CooperationFailed;
  primary = driver->CreatePrimarySurface();
  if (!primary) throw renderer_text::PrimaryFailed;
  overlay = driver->CreateOverlaySurface(new_width, new_height);
  if (!overlay) {
    // A failed set-up leaves no surfaces, so later placement calls find nothing to place.
    ReleaseSurfaces();
    throw renderer_text::OverlayFailed;
  }
  // Stored only once both surfaces exist, so a set-up that fails keeps the earlier size and
  // window.
  width = new_width;
  height = new_height;
  window = window_handle;
  ready = true;

  FillOverlayBlack();
  return true;
}

// Fills whole rows, padding included, because the layout comes from the locked pitch. In YV12 the
// luma plane comes first, so the V plane's offset is also the luma length, and one fill covers
// both chroma planes behind it. If the lock fails, the contents stay as they were.
void OverlayRenderer::FillOverlayBlack() {
  SurfaceLock locked;
  if (!driver->Lock(overlay, locked)) return;
  const Yv12Layout layout = Yv12Layout::FromLock(locked.width, locked.height, locked.pitch);
  std::fill_n(locked.address, layout.VOffset(), Yv12BlackLuma);
  std::fill_n(locked.address + layout.VOffset(), layout.EndOffset() - layout.VOffset(),
              Yv12BlackChroma);
  driver->Unlock(overlay);
}

void OverlayRenderer::ClearOverlay() {
  LockGuard guard(lock);
  if (ready) FillOverlayBlack();
}

// Clears `ready` and each pointer before the driver frees the surface, so no field refers to a
// freed one. Calling it again does nothing.
void OverlayRenderer::ReleaseSurfaces() {
  ready = false;
  if (overlay) {
    Surface released = overlay;
    overlay = nullptr;
    driver->ReleaseSurface(released);
  }
  if (primary) {
    Surface released = primary;
    primary = nullptr;
    driver->ReleaseSurface(released);
  }
}

void OverlayRenderer::Release() {
  LockGuard guard(lock);
  // The surfaces belong to the device, so they go before it is closed.
  ReleaseSurfaces();
  if (device_open) {
    device_open = false;
    driver->CloseDevice();
  }
}

bool OverlayRenderer::IsReady() const {
  LockGuard guard(lock);
  return ready;
}

void OverlayRenderer::ShowOverlay(bool show) {
  LockGuard guard(lock);
  if (!ready) return;
  // Replaces the flags instead of combining them, so show and hide are never both set.
  overlay_flags = show ? ShowFlag : HideFlag;
  PlaceOverlay();
}

void OverlayRenderer::MoveOverlay(int32_t x, int32_t y) {
  LockGuard guard(lock);
  if (!ready) return;
  position_x = x;
  position_y = y;
  PlaceOverlay();
}

// The destination has the overlay's own size, so nothing is scaled. A 640 × 480 overlay at (100,
// 50) covers (100, 50) to (740, 530).
void OverlayRenderer::PlaceOverlay() {
  const SurfaceRect source{0, 0, int32_t(width), int32_t(height)};
  const SurfaceRect destination{position_x, position_y, position_x + int32_t(width),
                                position_y + int32_t(height)};
  driver->UpdateOverlay(overlay, source, primary, destination, (overlay_flags & ShowFlag) != 0);
}

void OverlayRenderer::ResizeOverlay(uint32_t new_width, uint32_t new_height) {
  LockGuard guard(lock);
  if (!ready) throw renderer_text::NotInitialised;
  // An unchanged size returns before anything is released, and so does not show a hidden overlay
  // either.
  if (new_width == width && new_height == height) return;
  // From here `ready` is false until SetUp succeeds. If SetUp throws, it stays false and the next
  // resize throws NotInitialised.
  ReleaseSurfaces();
  SetUp(window, new_width, new_height);
  ShowOverlay(true);
}

bool OverlayRenderer::CreateFrameSurface(uint32_t frame_width, uint32_t frame_height,
                                         Surface& surface) {
  LockGuard guard(lock);
  if (!ready || frame_width == 0 || frame_height == 0 || !device_open) return false;
  Surface made = driver->CreateOffscreenSurface(frame_width, frame_height);
  if (!made) return false;
  surface = made;
  return true;
}

// Does not test `ready`, so pooled frames can be given back while there is no overlay.
void OverlayRenderer::ReleaseFrameSurface(Surface surface) {
  if (!surface) return;
  LockGuard guard(lock);
  driver->ReleaseSurface(surface);
}

bool OverlayRenderer::LockSurface(Surface surface, uint32_t& locked_width,
                                  uint32_t& locked_height, int32_t& pitch, uint8_t*& address) {
  // The renderer's lock is held only for this call; the surface itself stays locked until
  // UnlockSurface.
  LockGuard guard(lock);
  if (!ready || !device_open || !surface) return false;
  SurfaceLock locked;
  if (!driver->Lock(surface, locked)) return false;
  locked_width = locked.width;
  locked_height = locked.height;
  pitch = locked.pitch;
  address = locked.address;
  return true;
}

void OverlayRenderer::UnlockSurface(Surface surface) {
  LockGuard guard(lock);
  if (ready && surface) driver->Unlock(surface);
}

bool OverlayRenderer::LongLocksHoldUpNobody() const {
  LockGuard guard(lock);
  return driver->LongLocksHoldUpNobody();
}

// The pointer stays valid only until the next resize or Release replaces or frees the overlay.
Surface OverlayRenderer::OverlaySurface() const {
  LockGuard guard(lock);
  return overlay;
}

bool OverlayRenderer::PresentFrameSurface(uint32_t frame_width, uint32_t frame_height,
                                          Surface source) {
  LockGuard guard(lock);
  if (frame_width == 0 || frame_height == 0 || !source || !device_open || !overlay) return false;
  // A failed blit returns before the placement, leaving the overlay where it was.
  if (!driver->Blit(overlay, source, frame_width, frame_height)) return false;
  PlaceOverlay();
  return true;
}

uint32_t OverlayRenderer::Width() const {
  LockGuard guard(lock);
  return width;
}

uint32_t OverlayRenderer::Height() const {
  LockGuard guard(lock);
  return height;
}

uint32_t OverlayRenderer::OverlayFlags() const {
  LockGuard guard(lock);
  return overlay_flags;
}

}  // namespace kelmira
