// The display device the overlay renderer drives: just the operations it needs of a device
// with a primary surface, one YV12 overlay laid over a screen rectangle without scaling,
// and off-screen YV12 surfaces. Two drivers implement it: the memory driver (headless runs
// and tests) and the GTK driver (the player's window).
#pragma once

#include <cstdint>

namespace kelmira {

// Opaque surface of a driver. Only the driver that made a surface looks inside it.
struct DisplaySurface;

// The window a driver shows the overlay in; opaque to everything but the driver.
using WindowHandle = void*;

struct SurfaceRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// A locked surface: YV12 with `height` luma rows of `pitch` bytes at `address`, then the V
// plane and the U plane, each height/2 rows of pitch/2 bytes.
struct SurfaceLock {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t pitch = 0;
  uint8_t* address = nullptr;
};

// Every operation may be called from the window, decode and display threads; the
// renderer serialises them (a driver need not lock for the renderer's sake). A driver
// shared with another thread of its own (the GTK driver's painter) guards its surfaces
// itself. No operation throws.
class DisplayDriver {
 public:
  virtual ~DisplayDriver() = default;

  // Opens the device: false when there is none.
  virtual bool OpenDevice() = 0;
  // Gets the device's primary interface once the device is open: false when unavailable.
  virtual bool OpenInterface() = 0;
  // Closes whatever OpenDevice and OpenInterface opened. Harmless when nothing is open.
  virtual void CloseDevice() = 0;
  // Capabilities: false when they cannot be read; otherwise `has_overlay` tells whether
  // the device can lay an overlay over the screen.
  virtual bool GetCapabilities(bool& has_overlay) = 0;
  // Binds the device to `window` (normal cooperation). False on failure.
  virtual bool SetCooperation(WindowHandle window) = 0;

  // Each returns a new surface owned by the caller, or null on failure.
  virtual DisplaySurface* CreatePrimarySurface() = 0;
  virtual DisplaySurface* CreateOverlaySurface(uint32_t width, uint32_t height) = 0;
  virtual DisplaySurface* CreateOffscreenSurface(uint32_t width, uint32_t height) = 0;
  virtual void ReleaseSurface(DisplaySurface* surface) = 0;

  // Locks the whole surface, waiting while it is busy. False (and `lock` untouched) on
  // failure. Every successful lock is followed by one Unlock.
  virtual bool Lock(DisplaySurface* surface, SurfaceLock& lock) = 0;
  virtual void Unlock(DisplaySurface* surface) = 0;
  // Whether an off-screen surface may stay locked for as long as a picture takes to decode
  // into it: true where a lock holds up no other thread's drawing (surfaces in the
  // process's own memory), false where it may (DirectDraw's).
  virtual bool LongLocksHoldUpNobody() const = 0;

  // Copies the rectangle (0, 0, width, height) of `source` to (0, 0) of `destination`,
  // waiting while the blitter is busy. False on failure.
  virtual bool Blit(DisplaySurface* destination, DisplaySurface* source, uint32_t width,
                    uint32_t height) = 0;

  // Places `overlay`'s rectangle `source` over `destination` of the primary surface,
  // shown or hidden. Its result is not looked at.
  virtual void UpdateOverlay(DisplaySurface* overlay, const SurfaceRect& source,
                             DisplaySurface* primary, const SurfaceRect& destination,
                             bool show) = 0;
};

}  // namespace kelmira
