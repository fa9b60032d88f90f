// The player's display driver: the overlay is a YV12 buffer shown inside the window's client
// area, one sample a logical pixel (S × S device pixels at a scale factor S), at the screen
// rectangle the overlay is placed on, as a hardware overlay would scan it out. Writers (the engine's threads) never call GTK: every
// change of the overlay schedules a repaint on the GTK main thread, which converts the
// overlay to RGB under the same lock a writer holds, so a half-written picture is never
// shown.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "output/display_driver.h"
#include "output/surface_store.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkWindow GdkWindow;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace kelmira {

class GtkDisplayDriver final : public DisplayDriver {
 public:
  // GTK main thread. `client_area` is the widget the overlay is shown in; the driver does
  // not keep it alive and stops touching it once it is finalised. SetCooperation accepts
  // only this widget as its window.
  explicit GtkDisplayDriver(GtkWidget* client_area);
  // GTK main thread, after every engine thread has ended: drops a pending repaint and
  // frees the surfaces nobody gave back.
  ~GtkDisplayDriver() override;
  GtkDisplayDriver(const GtkDisplayDriver&) = delete;
  GtkDisplayDriver& operator=(const GtkDisplayDriver&) = delete;

  // DisplayDriver: any thread, through the renderer. None calls GTK, and none waits for a
  // writer; each may wait briefly while the painter converts the overlay.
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

  // GTK main thread, from the client area's draw handler: paints the top-left
  // visible_width × visible_height samples of the shown overlay where its destination
  // rectangle (logical pixels) lies in the client area, each sample replicated over the
  // scale factor's device pixels, and black everywhere else. Never blocks on a writer:
  // while the overlay is locked it paints the last complete picture (the unlock repaints).
  void Paint(cairo_t* cr, int visible_width, int visible_height);

 private:
  DisplaySurface* Make(SurfaceKind kind, uint32_t width, uint32_t height);
  void OverlayChanged();  // with `mutex` held
  void ScheduleRepaint();  // with `mutex` held
  static int RunRepaint(void* driver);  // GTK main thread, from the idle source
  bool ConvertOverlay(SurfaceRect& destination);  // GTK main thread, with `mutex` held
  // GTK main thread: a width × height RGB24 image for `picture`, in memory the client
  // area's window uploads directly where it has such (X11 shared memory), else a plain one.
  cairo_surface_t* NewPicture(int width, int height) const;
  // GTK main thread: the client area's screen position, asked of the window system only
  // when what it follows from has changed since the last answer.
  void ClientAreaOrigin(GdkWindow* client_window, const SurfaceRect& destination, int& x, int& y);

  // Guards the surfaces with their contents, lock counts and overlay placement,
  // `device_open`, `repaint_source` and `contents_version`. Writers hold it while copying
  // into a surface they have not locked, the painter while converting the overlay.
  mutable std::mutex mutex;
  // Rows start 16-byte aligned, as display memory hands them out.
  SurfaceStore store{16};
  bool device_open = false;
  unsigned repaint_source = 0;   // the pending idle source, 0 when none
  uint64_t contents_version = 0;  // changes with every write into or placement of the overlay

  // GTK main thread only.
  const WindowHandle window;  // the client area as the renderer names it; never dereferenced
  GtkWidget* client_area;     // weak: cleared by GObject when the widget is finalised
  cairo_surface_t* picture = nullptr;  // the overlay converted to RGB
  uint64_t picture_version = 0;        // `contents_version` that `picture` shows
  // What the client area's last asked screen position followed from.
  struct OriginKey {
    const GdkWindow* window = nullptr;
    int toplevel_x = 0;  // the top-level window's position at its last configure
    int toplevel_y = 0;
    int offset_x = 0;  // the client area's position inside the top-level window
    int offset_y = 0;
    int32_t destination_left = 0;  // the overlay's position
    int32_t destination_top = 0;
    bool operator==(const OriginKey&) const = default;
  };
  OriginKey origin_key;
  bool origin_known = false;
  int origin_x = 0;
  int origin_y = 0;
};

}  // namespace kelmira
