#include "output/directdraw_display_driver.h"

#include <windows.h>
#include <ddraw.h>

#include <algorithm>

#include "output/yv12_layout.h"

namespace kelmira {

struct DirectDrawDisplayDriver::DirectDrawSurface {
  IDirectDrawSurface* surface;
  uint32_t width;   // as asked for; the stand-in may be wider
  uint32_t height;
};

namespace {

DDPIXELFORMAT Yv12() {
  DDPIXELFORMAT format{};
  format.dwSize = sizeof format;
  format.dwFlags = DDPF_FOURCC;
  format.dwFourCC = MAKEFOURCC('Y', 'V', '1', '2');
  return format;
}

RECT ToRect(const SurfaceRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// DirectDraw surfaces that are not yet drawn or are being scanned out answer "still
// drawing" even with the wait flags on some drivers; such calls are tried again.
constexpr int BusyRetries = 100;

}  // namespace

DirectDrawDisplayDriver::~DirectDrawDisplayDriver() { CloseDevice(); }

bool DirectDrawDisplayDriver::OpenDevice() {
  if (first != nullptr || directdraw != nullptr) return true;
  return DirectDrawCreate(nullptr, &first, nullptr) == DD_OK;
}

bool DirectDrawDisplayDriver::OpenInterface() {
  if (directdraw != nullptr) return true;
  if (first == nullptr) return false;
  const HRESULT result = first->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&directdraw));
  first->Release();
  first = nullptr;
  if (result != S_OK) directdraw = nullptr;
  return directdraw != nullptr;
}

void DirectDrawDisplayDriver::CloseDevice() {
  if (clipper != nullptr) {
    clipper->Release();
    clipper = nullptr;
  }
  if (directdraw != nullptr) {
    directdraw->Release();
    directdraw = nullptr;
  }
  if (first != nullptr) {
    first->Release();
    first = nullptr;
  }
}

bool DirectDrawDisplayDriver::GetCapabilities(bool& has_overlay) {
  if (directdraw == nullptr) return false;
  DDCAPS caps{};
  caps.dwSize = sizeof caps;
  if (directdraw->GetCaps(&caps, nullptr) != DD_OK) return false;
  hardware_overlay = (caps.dwCaps & DDCAPS_OVERLAY) != 0;
  // Without a hardware overlay the blitted stand-in takes its place.
  has_overlay = true;
  return true;
}

bool DirectDrawDisplayDriver::SetCooperation(WindowHandle window) {
  if (directdraw == nullptr) return false;
  const HWND hwnd = static_cast<HWND>(window);
  if (directdraw->SetCooperativeLevel(hwnd, DDSCL_NORMAL) != DD_OK) return false;
  if (!hardware_overlay && clipper == nullptr) {
    // The stand-in's blits to the screen must not paint over other windows.
    if (directdraw->CreateClipper(0, &clipper, nullptr) != DD_OK) return false;
    if (clipper->SetHWnd(0, hwnd) != DD_OK) {
      clipper->Release();
      clipper = nullptr;
      return false;
    }
  }
  return true;
}

DisplaySurface* DirectDrawDisplayDriver::CreatePrimarySurface() {
  if (directdraw == nullptr) return nullptr;
  DDSURFACEDESC description{};
  description.dwSize = sizeof description;
  description.dwFlags = DDSD_CAPS;
  description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface* surface = nullptr;
  if (directdraw->CreateSurface(&description, &surface, nullptr) != DD_OK) return nullptr;
  if (clipper != nullptr && surface->SetClipper(clipper) != DD_OK) {
    surface->Release();
    return nullptr;
  }
  primary = new DirectDrawSurface{surface, 0, 0};
  return reinterpret_cast<DisplaySurface*>(primary);
}

DisplaySurface* DirectDrawDisplayDriver::MakeSurface(uint32_t width, uint32_t height, bool overlay) {
  if (directdraw == nullptr || width == 0 || height == 0) return nullptr;
  DDSURFACEDESC description{};
  description.dwSize = sizeof description;
  description.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  // Off-screen YV12 surfaces blit reliably only at widths that are multiples of 8; the
  // extra columns lie outside every source rectangle.
  description.dwWidth = overlay ? width : (width + 7) & ~7u;
  description.dwHeight = height;
  description.ddsCaps.dwCaps = overlay ? DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY : DDSCAPS_OFFSCREENPLAIN;
  description.ddpfPixelFormat = Yv12();
  IDirectDrawSurface* surface = nullptr;
  if (directdraw->CreateSurface(&description, &surface, nullptr) != DD_OK) return nullptr;
  return reinterpret_cast<DisplaySurface*>(new DirectDrawSurface{surface, width, height});
}

DisplaySurface* DirectDrawDisplayDriver::CreateOverlaySurface(uint32_t width, uint32_t height) {
  if (hardware_overlay) return MakeSurface(width, height, true);
  DisplaySurface* made = MakeSurface(width, height, false);
  if (made != nullptr) {
    stand_in = reinterpret_cast<DirectDrawSurface*>(made);
    stand_in_shown = false;
  }
  return made;
}

DisplaySurface* DirectDrawDisplayDriver::CreateOffscreenSurface(uint32_t width, uint32_t height) {
  return MakeSurface(width, height, false);
}

void DirectDrawDisplayDriver::ReleaseSurface(DisplaySurface* surface) {
  auto* held = reinterpret_cast<DirectDrawSurface*>(surface);
  if (held == nullptr) return;
  if (held == stand_in) stand_in = nullptr;
  if (held == primary) primary = nullptr;
  held->surface->Release();
  delete held;
}

bool DirectDrawDisplayDriver::Lock(DisplaySurface* surface, SurfaceLock& lock) {
  auto* held = reinterpret_cast<DirectDrawSurface*>(surface);
  if (held == nullptr) return false;
  DDSURFACEDESC description{};
  description.dwSize = sizeof description;
  HRESULT result = DDERR_WASSTILLDRAWING;
  for (int i = 0; i < BusyRetries && result == DDERR_WASSTILLDRAWING; ++i) {
    result = held->surface->Lock(nullptr, &description, DDLOCK_WAIT, nullptr);
  }
  if (result != DD_OK) return false;
  lock.width = held->width != 0 ? held->width : description.dwWidth;
  lock.height = held->height != 0 ? held->height : description.dwHeight;
  lock.pitch = description.lPitch;
  lock.address = static_cast<uint8_t*>(description.lpSurface);
  return true;
}

void DirectDrawDisplayDriver::Unlock(DisplaySurface* surface) {
  auto* held = reinterpret_cast<DirectDrawSurface*>(surface);
  if (held == nullptr) return;
  held->surface->Unlock(nullptr);
  // A picture copied into the stand-in reaches the screen only by a blit.
  if (held == stand_in) ShowStandIn();
}

bool DirectDrawDisplayDriver::Blit(DisplaySurface* destination, DisplaySurface* source,
                                   uint32_t width, uint32_t height) {
  auto* to = reinterpret_cast<DirectDrawSurface*>(destination);
  auto* from = reinterpret_cast<DirectDrawSurface*>(source);
  if (to == nullptr || from == nullptr) return false;
  if (to == stand_in) return CopyIntoStandIn(from, width, height);
  RECT rect{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  HRESULT result = DDERR_WASSTILLDRAWING;
  for (int i = 0; i < BusyRetries && result == DDERR_WASSTILLDRAWING; ++i) {
    result = to->surface->BltFast(0, 0, from->surface, &rect, DDBLTFAST_WAIT);
  }
  return result == DD_OK;
}

void DirectDrawDisplayDriver::UpdateOverlay(DisplaySurface* overlay, const SurfaceRect& source,
                                            DisplaySurface* primary_surface,
                                            const SurfaceRect& destination, bool show) {
  auto* held = reinterpret_cast<DirectDrawSurface*>(overlay);
  auto* screen = reinterpret_cast<DirectDrawSurface*>(primary_surface);
  if (held == nullptr || screen == nullptr) return;
  if (held == stand_in) {
    stand_in_source = source;
    stand_in_destination = destination;
    stand_in_shown = show;
    ShowStandIn();
    return;
  }
  RECT from = ToRect(source);
  RECT to = ToRect(destination);
  DDOVERLAYFX effects{};
  effects.dwSize = sizeof effects;
  held->surface->UpdateOverlay(&from, screen->surface, &to, show ? DDOVER_SHOW : DDOVER_HIDE, &effects);
}

bool DirectDrawDisplayDriver::CopyIntoStandIn(DirectDrawSurface* from, uint32_t width, uint32_t height) {
  // Wine's BltFast between two YV12 surfaces reports success and copies nothing; the
  // stand-in is filled by the processor instead, plane by plane.
  SurfaceLock source;
  if (!Lock(reinterpret_cast<DisplaySurface*>(from), source)) return false;
  SurfaceLock destination;
  if (!Lock(reinterpret_cast<DisplaySurface*>(stand_in), destination)) {
    from->surface->Unlock(nullptr);
    return false;
  }
  const Yv12Layout from_layout = Yv12Layout::FromLock(source.width, source.height, source.pitch);
  const Yv12Layout to_layout = Yv12Layout::FromLock(destination.width, destination.height, destination.pitch);
  CopyYv12Area(from_layout.PlanesAt(source.address), to_layout.PlanesAt(destination.address),
               std::min({width, source.width, destination.width}),
               std::min({height, source.height, destination.height}));
  stand_in->surface->Unlock(nullptr);
  from->surface->Unlock(nullptr);
  return true;
}

void DirectDrawDisplayDriver::ShowStandIn() {
  if (stand_in == nullptr || primary == nullptr || !stand_in_shown) return;
  RECT from = ToRect(stand_in_source);
  RECT to = ToRect(stand_in_destination);
  if (from.right <= from.left || from.bottom <= from.top) return;
  // Converted to the screen's format by DirectDraw and clipped to the window.
  HRESULT result = DDERR_WASSTILLDRAWING;
  for (int i = 0; i < BusyRetries && result == DDERR_WASSTILLDRAWING; ++i) {
    result = primary->surface->Blt(&to, stand_in->surface, &from, DDBLT_WAIT, nullptr);
  }
}

}  // namespace kelmira
