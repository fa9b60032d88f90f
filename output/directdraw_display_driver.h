// The Windows program's display driver: DirectDraw through IDirectDraw2, with normal
// cooperation, the primary surface, a YV12 overlay and off-screen YV12 frame surfaces.
//
// Most current graphics drivers (and Wine) have no overlay. There the driver stands in for
// one: the "overlay" is an off-screen YV12 surface, and after every write into it (an
// unlock) and every placement it is blitted, converted by DirectDraw, onto the primary
// surface at the placed screen rectangle, clipped to the window by a DirectDraw clipper.
// Frames are copied into the stand-in by the processor (Wine's YV12-to-YV12 BltFast copies
// nothing). The renderer sees an overlay either way.
#pragma once

#include <cstdint>

#include "output/display_driver.h"

struct IDirectDraw;
struct IDirectDraw2;
struct IDirectDrawClipper;

namespace kelmira {

class DirectDrawDisplayDriver final : public DisplayDriver {
 public:
  DirectDrawDisplayDriver() = default;
  // Window thread, after the renderer has released its surfaces and the device.
  ~DirectDrawDisplayDriver() override;
  DirectDrawDisplayDriver(const DirectDrawDisplayDriver&) = delete;
  DirectDrawDisplayDriver& operator=(const DirectDrawDisplayDriver&) = delete;

  // DisplayDriver: any thread, serialised by the renderer. Lock and Blit wait while
  // DirectDraw reports the surface or the blitter busy.
  bool OpenDevice() override;
  bool OpenInterface() override;
  void CloseDevice() override;
  // `has_overlay` is always true once the capabilities are read: a hardware overlay or the
  // blitted stand-in. HardwareOverlay() tells which.
  bool GetCapabilities(bool& has_overlay) override;
  // `window` is the HWND of the window whose client area shows the video.
  bool SetCooperation(WindowHandle window) override;
  DisplaySurface* CreatePrimarySurface() override;
  DisplaySurface* CreateOverlaySurface(uint32_t width, uint32_t height) override;
  DisplaySurface* CreateOffscreenSurface(uint32_t width, uint32_t height) override;
  void ReleaseSurface(DisplaySurface* surface) override;
  bool Lock(DisplaySurface* surface, SurfaceLock& lock) override;
  void Unlock(DisplaySurface* surface) override;
  bool Blit(DisplaySurface* destination, DisplaySurface* source, uint32_t width,
            uint32_t height) override;
  void UpdateOverlay(DisplaySurface* overlay, const SurfaceRect& source,
                     DisplaySurface* primary, const SurfaceRect& destination,
                     bool show) override;

  // Any thread, after GetCapabilities: whether the device has a real overlay.
  bool HardwareOverlay() const { return hardware_overlay; }

 private:
  struct DirectDrawSurface;
  DisplaySurface* MakeSurface(uint32_t width, uint32_t height, bool overlay);
  bool CopyIntoStandIn(DirectDrawSurface* from, uint32_t width, uint32_t height);
  void ShowStandIn();  // blits the stand-in overlay to the screen when it is shown

  IDirectDraw* first = nullptr;      // from DirectDrawCreate, until the IDirectDraw2 is had
  IDirectDraw2* directdraw = nullptr;
  IDirectDrawClipper* clipper = nullptr;  // clips the stand-in's blits to the window
  bool hardware_overlay = false;
  DirectDrawSurface* stand_in = nullptr;  // the overlay when it is a stand-in
  DirectDrawSurface* primary = nullptr;
  // The stand-in's last placement.
  SurfaceRect stand_in_source;
  SurfaceRect stand_in_destination;
  bool stand_in_shown = false;
};

}  // namespace kelmira
