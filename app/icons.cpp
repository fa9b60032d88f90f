/*
 * Decodes the two built-in PNGs and gathers them in a list that takes over the reference DecodePng
 * returns for each.
 */
#include "app/icons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>

#include "app/icon_data.h"

namespace kelmira {
namespace {

GdkPixbuf* DecodePng(const uint8_t* bytes, size_t size) {
  GdkPixbufLoader* const loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, bytes, size, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns its pixbuf, so this extra reference keeps the picture alive once the loader
    // is released below.
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    // A loader has to be closed before its last reference goes, even when the write failed.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

GList* LoadWindowIcons() {
  GList* icons = nullptr;
  if (GdkPixbuf* large = DecodePng(LargeIconPng, LargeIconPngSize)) {
    icons = g_list_append(icons, large);
  }
  if (GdkPixbuf* small = DecodePng(SmallIconPng, SmallIconPngSize)) {
    icons = g_list_append(icons, small);
  }
  return icons;
}

}  // namespace kelmira
