#include "output/gtk_display_driver.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "output/yuv_to_rgb.h"

namespace kelmira {
namespace {

enum SurfaceKind { PrimaryKind, OverlayKind, OffscreenKind };

// A larger surface than any screen is refused rather than allocated.
constexpr uint32_t MaxSurfaceSide = 16384;

// Rows start 16-byte aligned, as display memory hands them out; the chroma pitch stays
// exact because the pitch is even.
uint32_t PitchFor(uint32_t width) { return (width + 15) & ~15u; }

}  // namespace

struct GtkDisplayDriver::GtkSurface {
  int kind = PrimaryKind;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;
  std::unique_ptr<uint8_t[]> pixels;
  uint32_t locks = 0;  // Locks not yet ended: the contents may be half-written
  // The overlay's placement on the screen.
  bool shown = false;
  bool placed = false;
  SurfaceRect source;
  SurfaceRect destination;

  uint8_t* Luma() const { return pixels.get(); }
  uint8_t* Cr() const { return pixels.get() + size_t{pitch} * height; }
  uint8_t* Cb() const { return Cr() + size_t{pitch / 2} * height / 2; }
};

GtkDisplayDriver::GtkDisplayDriver(GtkWidget* client_area_widget)
    : window(client_area_widget), client_area(client_area_widget) {
  if (client_area != nullptr) {
    g_object_add_weak_pointer(G_OBJECT(client_area), reinterpret_cast<gpointer*>(&client_area));
  }
}

GtkDisplayDriver::~GtkDisplayDriver() {
  {
    const std::lock_guard<std::mutex> guard(mutex);
    if (repaint_source != 0) {
      g_source_remove(repaint_source);
      repaint_source = 0;
    }
    overlay = nullptr;
    surfaces.clear();
  }
  if (client_area != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(client_area),
                                 reinterpret_cast<gpointer*>(&client_area));
  }
  if (picture != nullptr) cairo_surface_destroy(picture);
}

bool GtkDisplayDriver::OpenDevice() {
  const std::lock_guard<std::mutex> guard(mutex);
  device_open = window != nullptr;
  return device_open;
}

bool GtkDisplayDriver::OpenInterface() {
  const std::lock_guard<std::mutex> guard(mutex);
  return device_open;
}

void GtkDisplayDriver::CloseDevice() {
  const std::lock_guard<std::mutex> guard(mutex);
  device_open = false;
}

bool GtkDisplayDriver::GetCapabilities(bool& has_overlay) {
  const std::lock_guard<std::mutex> guard(mutex);
  if (!device_open) return false;
  has_overlay = true;
  return true;
}

bool GtkDisplayDriver::SetCooperation(WindowHandle bound_window) {
  const std::lock_guard<std::mutex> guard(mutex);
  return device_open && bound_window != nullptr && bound_window == window;
}

DisplaySurface* GtkDisplayDriver::Make(int kind, uint32_t width, uint32_t height) {
  auto surface = std::make_unique<GtkSurface>();
  surface->kind = kind;
  if (kind != PrimaryKind) {
    if (width == 0 || height == 0 || width > MaxSurfaceSide || height > MaxSurfaceSide) {
      return nullptr;
    }
    surface->width = width;
    surface->height = height;
    surface->pitch = PitchFor(width);
    // Chroma for (height + 1) / 2 rows: an odd last luma row then still reads inside the
    // buffer.
    const size_t bytes = size_t{surface->pitch} * height +
                         size_t{surface->pitch} * ((height + 1) / 2) + surface->pitch;
    surface->pixels.reset(new (std::nothrow) uint8_t[bytes]());
    if (!surface->pixels) return nullptr;
  }
  const std::lock_guard<std::mutex> guard(mutex);
  if (!device_open) return nullptr;
  GtkSurface* const made = surface.get();
  surfaces.push_back(std::move(surface));
  if (kind == OverlayKind) {
    overlay = made;
    ++contents_version;
    ScheduleRepaint();
  }
  return reinterpret_cast<DisplaySurface*>(made);
}

DisplaySurface* GtkDisplayDriver::CreatePrimarySurface() { return Make(PrimaryKind, 0, 0); }

DisplaySurface* GtkDisplayDriver::CreateOverlaySurface(uint32_t width, uint32_t height) {
  return Make(OverlayKind, width, height);
}

DisplaySurface* GtkDisplayDriver::CreateOffscreenSurface(uint32_t width, uint32_t height) {
  return Make(OffscreenKind, width, height);
}

GtkDisplayDriver::GtkSurface* GtkDisplayDriver::Find(DisplaySurface* surface) const {
  for (const auto& known : surfaces) {
    if (reinterpret_cast<DisplaySurface*>(known.get()) == surface) return known.get();
  }
  return nullptr;
}

void GtkDisplayDriver::ReleaseSurface(DisplaySurface* surface) {
  const std::lock_guard<std::mutex> guard(mutex);
  GtkSurface* const found = Find(surface);
  if (found == nullptr) return;
  if (found == overlay) {
    overlay = nullptr;
    ++contents_version;
    ScheduleRepaint();
  }
  std::erase_if(surfaces, [found](const auto& known) { return known.get() == found; });
}

bool GtkDisplayDriver::Lock(DisplaySurface* surface, SurfaceLock& lock) {
  // Never waits: the renderer calls in under its own lock, and a writer that waited here
  // for another writer's Unlock (which needs that lock) would never be woken.
  const std::lock_guard<std::mutex> guard(mutex);
  GtkSurface* const found = Find(surface);
  if (found == nullptr || found->kind == PrimaryKind) return false;
  ++found->locks;
  lock.width = found->width;
  lock.height = found->height;
  lock.pitch = static_cast<int32_t>(found->pitch);
  lock.address = found->pixels.get();
  return true;
}

void GtkDisplayDriver::Unlock(DisplaySurface* surface) {
  const std::lock_guard<std::mutex> guard(mutex);
  GtkSurface* const found = Find(surface);
  if (found == nullptr || found->locks == 0) return;
  --found->locks;
  if (found == overlay && found->locks == 0) {
    ++contents_version;
    ScheduleRepaint();
  }
}

bool GtkDisplayDriver::Blit(DisplaySurface* destination, DisplaySurface* source,
                            uint32_t width, uint32_t height) {
  const std::lock_guard<std::mutex> guard(mutex);
  GtkSurface* const to = Find(destination);
  GtkSurface* const from = Find(source);
  if (to == nullptr || from == nullptr || to == from || to->kind == PrimaryKind ||
      from->kind == PrimaryKind) {
    return false;
  }
  if (width == 0 || height == 0 || width > std::min(to->width, from->width) ||
      height > std::min(to->height, from->height)) {
    return false;
  }
  for (uint32_t row = 0; row < height; ++row) {
    std::memcpy(to->Luma() + size_t{row} * to->pitch, from->Luma() + size_t{row} * from->pitch,
                width);
  }
  const uint32_t chroma_width = (width + 1) / 2;
  for (uint32_t row = 0; row < height / 2; ++row) {
    const size_t to_offset = size_t{row} * (to->pitch / 2);
    const size_t from_offset = size_t{row} * (from->pitch / 2);
    std::memcpy(to->Cr() + to_offset, from->Cr() + from_offset, chroma_width);
    std::memcpy(to->Cb() + to_offset, from->Cb() + from_offset, chroma_width);
  }
  if (to == overlay) {
    ++contents_version;
    ScheduleRepaint();
  }
  return true;
}

void GtkDisplayDriver::UpdateOverlay(DisplaySurface* overlay_surface, const SurfaceRect& source,
                                     DisplaySurface* primary, const SurfaceRect& destination,
                                     bool show) {
  const std::lock_guard<std::mutex> guard(mutex);
  GtkSurface* const found = Find(overlay_surface);
  GtkSurface* const screen = Find(primary);
  if (found == nullptr || found->kind != OverlayKind || screen == nullptr ||
      screen->kind != PrimaryKind) {
    return;
  }
  found->source = source;
  found->destination = destination;
  found->shown = show;
  found->placed = true;
  if (found == overlay) ScheduleRepaint();
}

void GtkDisplayDriver::ScheduleRepaint() {
  if (repaint_source != 0) return;  // one pending repaint covers every change until it runs
  repaint_source = g_idle_add_full(G_PRIORITY_HIGH_IDLE, &GtkDisplayDriver::RunRepaint, this,
                                   nullptr);
}

int GtkDisplayDriver::RunRepaint(void* self) {
  auto* const driver = static_cast<GtkDisplayDriver*>(self);
  {
    const std::lock_guard<std::mutex> guard(driver->mutex);
    driver->repaint_source = 0;
  }
  if (driver->client_area != nullptr) gtk_widget_queue_draw(driver->client_area);
  return G_SOURCE_REMOVE;
}

bool GtkDisplayDriver::ConvertOverlay(SurfaceRect& destination) {
  if (overlay == nullptr || !overlay->shown || !overlay->placed) return false;
  destination = overlay->destination;
  // The source rectangle, inside the overlay; a hardware overlay shows no more than it has.
  const int32_t left = std::clamp<int32_t>(overlay->source.left, 0, overlay->width);
  const int32_t top = std::clamp<int32_t>(overlay->source.top, 0, overlay->height);
  const int32_t right = std::clamp<int32_t>(overlay->source.right, left, overlay->width);
  const int32_t bottom = std::clamp<int32_t>(overlay->source.bottom, top, overlay->height);
  const int width = right - left;
  const int height = bottom - top;
  if (width == 0 || height == 0) return false;
  if (picture == nullptr || cairo_image_surface_get_width(picture) != width ||
      cairo_image_surface_get_height(picture) != height) {
    if (picture != nullptr) cairo_surface_destroy(picture);
    picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    picture_version = contents_version - 1;
  }
  if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) return false;
  // While a writer holds the overlay its bytes may be half-written: show the last picture.
  if (picture_version != contents_version && overlay->locks == 0) {
    cairo_surface_flush(picture);
    const uint32_t chroma_pitch = overlay->pitch / 2;
    Yuv420View view;
    view.y = overlay->Luma() + size_t{overlay->pitch} * top + left;
    view.cr = overlay->Cr() + size_t{chroma_pitch} * (top / 2) + left / 2;
    view.cb = overlay->Cb() + size_t{chroma_pitch} * (top / 2) + left / 2;
    view.width = width;
    view.height = height;
    view.luma_pitch = overlay->pitch;
    view.chroma_pitch = chroma_pitch;
    ConvertYuv420ToRgb(view, reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(picture)),
                       cairo_image_surface_get_stride(picture));
    cairo_surface_mark_dirty(picture);
    picture_version = contents_version;
  }
  return true;
}

void GtkDisplayDriver::Paint(cairo_t* cr) {
  if (client_area == nullptr) return;
  SurfaceRect destination;
  bool visible = false;
  {
    const std::lock_guard<std::mutex> guard(mutex);
    visible = ConvertOverlay(destination);
  }
  GdkWindow* const client_window = gtk_widget_get_window(client_area);
  if (!visible || client_window == nullptr) return;
  // The overlay lies at a screen rectangle; the client area shows the part of it that
  // covers the area, one device pixel for one overlay pixel.
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(client_window, &origin_x, &origin_y);
  const int scale = gtk_widget_get_scale_factor(client_area);
  cairo_surface_set_device_scale(picture, scale, scale);
  cairo_save(cr);
  cairo_set_source_surface(cr, picture, destination.left - origin_x,
                           destination.top - origin_y);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace kelmira
