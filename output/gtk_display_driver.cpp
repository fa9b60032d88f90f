#include "output/gtk_display_driver.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "output/yuv_to_rgb.h"

namespace kelmira {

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
    store.Clear();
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

DisplaySurface* GtkDisplayDriver::Make(SurfaceKind kind, uint32_t width, uint32_t height) {
  const std::lock_guard<std::mutex> guard(mutex);
  if (!device_open) return nullptr;
  StoredSurface* const made = store.Make(kind, width, height);
  if (made != nullptr && kind == SurfaceKind::Overlay) OverlayChanged();
  return SurfaceStore::Handle(made);
}

DisplaySurface* GtkDisplayDriver::CreatePrimarySurface() {
  return Make(SurfaceKind::Primary, 0, 0);
}

DisplaySurface* GtkDisplayDriver::CreateOverlaySurface(uint32_t width, uint32_t height) {
  return Make(SurfaceKind::Overlay, width, height);
}

DisplaySurface* GtkDisplayDriver::CreateOffscreenSurface(uint32_t width, uint32_t height) {
  return Make(SurfaceKind::Offscreen, width, height);
}

void GtkDisplayDriver::ReleaseSurface(DisplaySurface* surface) {
  const std::lock_guard<std::mutex> guard(mutex);
  const bool was_overlay = store.Find(surface) == store.NewestOverlay();
  uint32_t ended_locks = 0;
  if (store.Release(surface, ended_locks) && was_overlay) OverlayChanged();
}

bool GtkDisplayDriver::Lock(DisplaySurface* surface, SurfaceLock& lock) {
  // Never waits: the renderer calls in under its own lock, and a writer that waited here
  // for another writer's Unlock (which needs that lock) would never be woken.
  const std::lock_guard<std::mutex> guard(mutex);
  return store.Lock(surface, lock);
}

void GtkDisplayDriver::Unlock(DisplaySurface* surface) {
  const std::lock_guard<std::mutex> guard(mutex);
  const StoredSurface* const unlocked = store.Unlock(surface);
  if (unlocked != nullptr && unlocked == store.NewestOverlay() && unlocked->locks == 0) {
    OverlayChanged();
  }
}

// The store's surfaces are heap buffers, and its Lock never waits for an Unlock.
bool GtkDisplayDriver::LongLocksHoldUpNobody() const { return true; }

bool GtkDisplayDriver::Blit(DisplaySurface* destination, DisplaySurface* source,
                            uint32_t width, uint32_t height) {
  const std::lock_guard<std::mutex> guard(mutex);
  const StoredSurface* const to = store.Blit(destination, source, width, height);
  if (to == nullptr) return false;
  if (to == store.NewestOverlay()) OverlayChanged();
  return true;
}

void GtkDisplayDriver::UpdateOverlay(DisplaySurface* overlay_surface, const SurfaceRect& source,
                                     DisplaySurface* primary, const SurfaceRect& destination,
                                     bool show) {
  const std::lock_guard<std::mutex> guard(mutex);
  const StoredSurface* const before = store.Find(overlay_surface);
  const bool was_placed = before != nullptr && before->placed;
  const bool was_shown = was_placed && before->shown;
  const SurfaceRect old_source = was_placed ? before->source : SurfaceRect{};
  const SurfaceRect old_destination = was_placed ? before->destination : SurfaceRect{};
  const StoredSurface* const placed =
      store.Place(overlay_surface, source, primary, destination, show);
  if (placed == nullptr || placed != store.NewestOverlay()) return;
  // The presenter places the overlay again after every picture; a placement that leaves it
  // where it was changes nothing on the screen, and a repaint for it would paint the
  // picture a second time once the first repaint has run.
  const auto same = [](const SurfaceRect& a, const SurfaceRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  if (was_placed && was_shown == show && same(old_source, source) &&
      same(old_destination, destination)) {
    return;
  }
  ScheduleRepaint();
}

void GtkDisplayDriver::OverlayChanged() {
  ++contents_version;
  ScheduleRepaint();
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

cairo_surface_t* GtkDisplayDriver::NewPicture(int width, int height) const {
  // An image the window's own kind of surface takes without a copy: on X11 one in memory
  // shared with the server where it offers that, so that painting it is one upload by the
  // server rather than a copy into a shared buffer and an upload, a picture at a time.
  GdkWindow* const client_window =
      client_area != nullptr ? gtk_widget_get_window(client_area) : nullptr;
  if (client_window != nullptr) {
    cairo_surface_t* const similar =
        gdk_window_create_similar_image_surface(client_window, CAIRO_FORMAT_RGB24, width, height, 1);
    if (similar != nullptr && cairo_surface_status(similar) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_get_type(similar) == CAIRO_SURFACE_TYPE_IMAGE &&
        cairo_image_surface_get_format(similar) == CAIRO_FORMAT_RGB24) {
      return similar;
    }
    if (similar != nullptr) cairo_surface_destroy(similar);
  }
  return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
}

bool GtkDisplayDriver::ConvertOverlay(SurfaceRect& destination) {
  const StoredSurface* const overlay = store.NewestOverlay();
  if (overlay == nullptr || !overlay->shown || !overlay->placed) return false;
  destination = overlay->destination;
  // The source rectangle, inside the overlay; a hardware overlay shows no more than it has.
  const int32_t overlay_width = int32_t(overlay->layout.width);
  const int32_t overlay_height = int32_t(overlay->layout.height);
  const int32_t left = std::clamp<int32_t>(overlay->source.left, 0, overlay_width);
  const int32_t top = std::clamp<int32_t>(overlay->source.top, 0, overlay_height);
  const int32_t right = std::clamp<int32_t>(overlay->source.right, left, overlay_width);
  const int32_t bottom = std::clamp<int32_t>(overlay->source.bottom, top, overlay_height);
  const int width = right - left;
  const int height = bottom - top;
  if (width == 0 || height == 0) return false;
  if (picture == nullptr || cairo_image_surface_get_width(picture) != width ||
      cairo_image_surface_get_height(picture) != height) {
    if (picture != nullptr) cairo_surface_destroy(picture);
    picture = NewPicture(width, height);
    picture_version = contents_version - 1;
  }
  if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) return false;
  // While a writer holds the overlay its bytes may be half-written: show the last picture.
  if (picture_version != contents_version && overlay->locks == 0) {
    cairo_surface_flush(picture);
    const Yv12Planes planes = overlay->Planes();
    const size_t chroma_offset = planes.chroma_pitch * size_t(top / 2) + size_t(left / 2);
    Yuv420View view;
    view.y = planes.y + planes.luma_pitch * size_t(top) + size_t(left);
    view.cr = planes.v + chroma_offset;
    view.cb = planes.u + chroma_offset;
    view.width = width;
    view.height = height;
    view.luma_pitch = int32_t(planes.luma_pitch);
    view.chroma_pitch = int32_t(planes.chroma_pitch);
    ConvertYuv420ToRgb(view, reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(picture)),
                       cairo_image_surface_get_stride(picture));
    cairo_surface_mark_dirty(picture);
    picture_version = contents_version;
  }
  return true;
}

void GtkDisplayDriver::ClientAreaOrigin(GdkWindow* client_window, const SurfaceRect& destination,
                                        int& x, int& y) {
  // Asking the server costs a round trip a picture (on X11). The answer changes only when
  // the top-level window moves (its last configure position, which GDK keeps), the client
  // area moves inside it, or the window is made again; a new overlay position, which the
  // window sets from its own query after a configure, asks again as well.
  GdkWindow* const toplevel = gdk_window_get_toplevel(client_window);
  OriginKey key;
  key.window = client_window;
  gdk_window_get_position(toplevel, &key.toplevel_x, &key.toplevel_y);
  for (GdkWindow* inner = client_window; inner != nullptr && inner != toplevel;
       inner = gdk_window_get_parent(inner)) {
    int inner_x = 0;
    int inner_y = 0;
    gdk_window_get_position(inner, &inner_x, &inner_y);
    key.offset_x += inner_x;
    key.offset_y += inner_y;
  }
  key.destination_left = destination.left;
  key.destination_top = destination.top;
  if (!origin_known || !(key == origin_key)) {
    gdk_window_get_origin(client_window, &origin_x, &origin_y);
    origin_key = key;
    origin_known = true;
  }
  x = origin_x;
  y = origin_y;
}

void GtkDisplayDriver::Paint(cairo_t* cr, int visible_width, int visible_height) {
  if (client_area == nullptr) return;
  SurfaceRect destination;
  bool visible = false;
  {
    const std::lock_guard<std::mutex> guard(mutex);
    visible = ConvertOverlay(destination);
  }
  GdkWindow* const client_window = gtk_widget_get_window(client_area);
  visible = visible && client_window != nullptr && visible_width > 0 && visible_height > 0;
  // The overlay lies at a screen rectangle in logical pixels, one overlay sample a logical
  // pixel: at a scale factor S each sample covers S × S device pixels. Nearest-sample
  // replication at an integer factor is as sharp as the picture itself and adds no colour a
  // sample does not have, which a smoothing filter would.
  int origin_x = 0;
  int origin_y = 0;
  if (visible) ClientAreaOrigin(client_window, destination, origin_x, origin_y);
  // Where the picture goes: its converted part, no more than the visible size (the
  // overlay's columns and rows past the visible picture, macroblock padding, stay black).
  const double picture_x = destination.left - origin_x;
  const double picture_y = destination.top - origin_y;
  const int picture_width = visible ? std::min(visible_width, cairo_image_surface_get_width(picture)) : 0;
  const int picture_height = visible ? std::min(visible_height, cairo_image_surface_get_height(picture)) : 0;

  // Black wherever the picture does not reach (a window larger than the picture, or no
  // overlay at all): the area to paint less the picture's rectangle, so that no pixel is
  // filled twice. Where the picture covers the whole area there is nothing to fill, and
  // cairo would still build and composite the empty path, a picture at a time.
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  cairo_clip_extents(cr, &left, &top, &right, &bottom);
  const bool shown = picture_width > 0 && picture_height > 0;
  const bool covered = shown && picture_x <= left && picture_y <= top && picture_x + picture_width >= right &&
                       picture_y + picture_height >= bottom;
  if (!covered) {
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    if (shown) cairo_rectangle(cr, picture_x, picture_y, picture_width, picture_height);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  if (!shown) return;

  cairo_save(cr);
  cairo_rectangle(cr, picture_x, picture_y, picture_width, picture_height);
  cairo_clip(cr);
  cairo_set_source_surface(cr, picture, picture_x, picture_y);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace kelmira
