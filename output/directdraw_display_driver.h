// The Windows program's display driver: DirectDraw through IDirectDraw2, with normal
// cooperation and the primary surface.
//
// Where the device reports a hardware overlay, the overlay is a YV12 overlay surface and
// frames live in off-screen YV12 surfaces, as the renderer expects. Everywhere else (most
// current graphics drivers, and Wine) the driver draws the picture itself: the "overlay"
// is a YV12 picture in system memory, frames stay in system memory (no YV12 DirectDraw
// surface is made at all), and after every write into the overlay (an unlock or a copy) and
// every placement the picture is converted by the program's own converter into an
// off-screen surface in the primary surface's RGB format and blitted onto the client area.
// So the colours are the program's and no driver's YV12 support is needed.
//
// Every refused DirectDraw step is written to the debugger's output (OutputDebugString). A
// refusal in the hardware path moves the driver to its own path for good; a refusal in its
// own path leaves that picture undrawn, and the window's black background shows.
#pragma once

#include <cstdint>

#include "output/display_driver.h"

struct IDirectDraw;
struct IDirectDraw2;
struct IDirectDrawClipper;
struct IDirectDrawSurface;

namespace kelmira {

class DirectDrawDisplayDriver final : public DisplayDriver {
 public:
  DirectDrawDisplayDriver() = default;
  // Window thread, after the renderer has released its surfaces and the device.
  ~DirectDrawDisplayDriver() override;
  DirectDrawDisplayDriver(const DirectDrawDisplayDriver&) = delete;
  DirectDrawDisplayDriver& operator=(const DirectDrawDisplayDriver&) = delete;

  // DisplayDriver: any thread, serialised by the renderer. Lock, Unlock, Blit and
  // UpdateOverlay wait while DirectDraw reports a surface or the blitter busy.
  bool OpenDevice() override;
  bool OpenInterface() override;
  void CloseDevice() override;
  // `has_overlay` is always true once the capabilities are read: a hardware overlay or the
  // driver's own drawing. HardwareOverlay() tells which.
  bool GetCapabilities(bool& has_overlay) override;
  // `window` is the HWND of the window whose client area shows the video.
  bool SetCooperation(WindowHandle window) override;
  DisplaySurface* CreatePrimarySurface() override;
  // An overlay is always made (null only for a zero or huge size, or no memory): a refused
  // hardware overlay gives the driver's own.
  DisplaySurface* CreateOverlaySurface(uint32_t width, uint32_t height) override;
  // Null on the driver's own path: frames then live in system memory.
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

  // Any thread serialised with the above: whether the hardware overlay is in use.
  bool HardwareOverlay() const { return hardware_overlay; }

 private:
  struct DirectDrawSurface;
  enum class Step;
  // Writes a refused step to the debugger's output, once until the step next succeeds.
  void Refused(Step step, long result);
  void Succeeded(Step step);
  DisplaySurface* MakeYv12Surface(uint32_t width, uint32_t height, bool overlay);
  DisplaySurface* MakeOwnOverlay(uint32_t width, uint32_t height);
  // Leaves the hardware path: `overlay` keeps its picture in system memory from now on.
  bool LeaveHardwarePath(DirectDrawSurface* overlay);
  bool CopyFrame(DirectDrawSurface* to, DirectDrawSurface* from, uint32_t width, uint32_t height);
  bool ConvertPicture();  // the own overlay into the RGB surface
  void DrawPicture();     // the RGB surface onto the client area, when shown

  IDirectDraw* first = nullptr;      // from DirectDrawCreate, until the IDirectDraw2 is had
  IDirectDraw2* directdraw = nullptr;
  IDirectDrawClipper* clipper = nullptr;  // clips the own path's blits to the window
  void* window = nullptr;                 // the HWND given to SetCooperation
  bool hardware_overlay = false;
  DirectDrawSurface* primary = nullptr;
  DirectDrawSurface* overlay = nullptr;  // the newest overlay
  bool clipper_attached = false;         // to the primary surface
  // The own path: the overlay's picture in the primary surface's format.
  IDirectDrawSurface* picture = nullptr;
  uint32_t picture_width = 0;
  uint32_t picture_height = 0;
  bool picture_current = false;  // holds the overlay's latest contents
  // The overlay's last placement.
  SurfaceRect placed_source;
  SurfaceRect placed_destination;
  bool shown = false;
  uint32_t failing_steps = 0;  // bit per Step: refused and not yet succeeded since
};

}  // namespace kelmira
