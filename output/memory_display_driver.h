// A display driver whose surfaces are heap buffers: the headless tool and the tests show
// video on it. The overlay's placement, visibility and contents can be read back, and
// options make the device fail in each of the ways a real one can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "output/display_driver.h"
#include "output/surface_store.h"
#include "platform/lock.h"

namespace kelmira {

struct MemoryDriverOptions {
  bool fail_open_device = false;
  bool fail_open_interface = false;
  bool fail_capabilities = false;
  bool has_overlay = true;
  bool fail_cooperation = false;
  bool fail_primary = false;
  bool fail_overlay = false;    // the device has overlays but cannot make a YV12 one
  bool fail_offscreen = false;
  bool fail_lock = false;
  bool fail_blit = false;
  // Reports surface locks as holding up other threads, as DirectDraw's may: decoders then
  // lock surfaces only for copies.
  bool locks_hold_up_others = false;
  // How many overlay and off-screen surfaces fit in surface memory at once; negative: any
  // number. The primary surface is the screen and takes none.
  int32_t surface_memory = -1;
  // Bytes added to every surface's pitch beyond its width rounded up to even (rounded up
  // to even too, so that the chroma pitch stays exact).
  uint32_t extra_pitch = 0;
};

// What the overlay looks like from the screen's side.
struct OverlayState {
  bool exists = false;
  bool shown = false;
  bool placed = false;  // UpdateOverlay has run at least once on this overlay
  SurfaceRect source;
  SurfaceRect destination;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t pitch = 0;
};

class MemoryDisplayDriver final : public DisplayDriver {
 public:
  explicit MemoryDisplayDriver(const MemoryDriverOptions& options = {});
  ~MemoryDisplayDriver() override;  // frees the surfaces nobody gave back
  MemoryDisplayDriver(const MemoryDisplayDriver&) = delete;
  MemoryDisplayDriver& operator=(const MemoryDisplayDriver&) = delete;

  bool OpenDevice() override;
  bool OpenInterface() override;
  void CloseDevice() override;
  bool GetCapabilities(bool& has_overlay) override;
  bool SetCooperation(WindowHandle window) override;
  DisplaySurface* CreatePrimarySurface() override;
  DisplaySurface* CreateOverlaySurface(uint32_t width, uint32_t height) override;
  DisplaySurface* CreateOffscreenSurface(uint32_t width, uint32_t height) override;
  void ReleaseSurface(DisplaySurface* surface) override;
  bool Lock(DisplaySurface* surface, SurfaceLock& lock) override;
  void Unlock(DisplaySurface* surface) override;
  bool LongLocksHoldUpNobody() const override;
  bool Blit(DisplaySurface* destination, DisplaySurface* source, uint32_t width,
            uint32_t height) override;
  void UpdateOverlay(DisplaySurface* overlay, const SurfaceRect& source,
                     DisplaySurface* primary, const SurfaceRect& destination,
                     bool show) override;

  // The read-back side, for tests and tools. Any thread; each takes the driver's lock.
  // Contents are copied, so read them only while no thread writes the surface.
  void SetOptions(const MemoryDriverOptions& options);
  OverlayState Overlay() const;
  // The newest overlay's bytes (at least pitch × height × 3/2); empty when there is none.
  std::vector<uint8_t> OverlayBytes() const;
  // A surface's size and pitch; empty for the primary or an unknown handle.
  SurfaceLock Describe(DisplaySurface* surface) const;
  size_t LiveSurfaces() const;         // every kind, primary included
  size_t LiveOffscreenSurfaces() const;
  uint32_t OverlaysCreated() const;
  uint32_t OverlayUpdates() const;     // UpdateOverlay calls on any overlay
  uint32_t Blits() const;              // successful blits
  int32_t OutstandingLocks() const;    // Locks not yet matched by an Unlock
  bool DeviceOpen() const;
  WindowHandle CooperationWindow() const;

 private:
  mutable RecursiveLock state_lock;  // guards every field below and the bookkeeping of surfaces
  MemoryDriverOptions options;
  SurfaceStore store{2};  // rows as narrow as an even pitch allows
  bool device_open = false;
  bool interface_open = false;
  WindowHandle window = nullptr;
  uint32_t overlays_created = 0;
  uint32_t overlay_updates = 0;
  uint32_t blits = 0;
  int32_t outstanding_locks = 0;
};

}  // namespace kelmira
