/*
 * Shows video through DirectDraw, either on a hardware overlay or by converting and blitting the
 * picture itself. Callers hold opaque handles to DirectDrawSurface objects, and a null `surface`
 * in one marks the system-memory path, so an overlay can change path while its handle stays good.
 * A picture arrives by a lock and unlock or by a copy; on the own path both end in DrawPicture,
 * which converts only when `picture_current` is false and then blits to the last placement. The
 * calls build on each other: device, interface, cooperation and capabilities, then primary and
 * overlay, then placement.
 */
#include "output/directdraw_display_driver.h"

#include <windows.h>
#include <ddraw.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "output/yuv_to_rgb_formats.h"
#include "output/yv12_layout.h"

namespace kelmira {

// What a DisplaySurface handle really points to. `kind` decides whether it may be locked and which
// step a refusal is reported under; `surface` decides the path. LeaveHardwarePath exchanges
// `surface` for `memory` in place.
struct DirectDrawDisplayDriver::DirectDrawSurface {
  enum class Kind { Primary, Overlay, Frame };
  Kind kind;
  IDirectDrawSurface* surface;  // null for an overlay held in system memory
  uint32_t width;               // as asked for; a frame surface may be wider
  uint32_t height;
  // The own path's overlay: a YV12 picture of `layout` in system memory.
  std::unique_ptr<uint8_t[]> memory;
  // Left empty for DirectDraw surfaces, whose pitch is known only from each lock.
  Yv12Layout layout;
};

// The refusable steps, each reported once until it next succeeds.
enum class DirectDrawDisplayDriver::Step {
  Clipper,
  Primary,
  HardwareOverlay,
  FrameSurface,
  LockOverlay,
  LockFrame,
  BlitFrame,
  PlaceOverlay,
  PictureSurface,
  LockPicture,
  PictureFormat,
  BlitPicture,
};

namespace {

// Indexed by the value of a Step, so the two lists must keep the same order. The same value is the
// step's bit number in the 32-bit `failing_steps`.
const char* const StepNames[] = {
    "clipper creation",        "primary surface creation", "YV12 overlay creation",
    "YV12 frame surface creation", "overlay lock",         "frame surface lock",
    "frame blit into the overlay", "overlay placement",    "RGB picture surface creation",
    "RGB picture surface lock", "primary surface format",  "picture blit to the screen",
};

// Rows of the own overlay start at multiples of 16 bytes, so its chroma pitch is exact.
constexpr uint32_t OwnRowAlignment = 16;
// No source hands out pictures beyond 4096; a hostile size must not allocate gigabytes.
constexpr uint32_t MaxSide = 8192;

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

template <typename Call>
HRESULT WhileBusy(Call call) {
  // Starting as busy makes the call run at least once. Any other answer, success or failure, ends
  // the loop at once; after the last try the caller gets "still drawing" back and treats it as a
  // refusal.
  HRESULT result = DDERR_WASSTILLDRAWING;
  for (int i = 0; i < BusyRetries && result == DDERR_WASSTILLDRAWING; ++i) result = call();
  return result;
}

// The planes are worked out from the lock's own pitch, since DirectDraw may choose a longer row
// than the width asks for.
Yv12Planes PlanesOf(const SurfaceLock& lock) {
  return Yv12Layout::FromLock(lock.width, lock.height, lock.pitch).PlanesAt(lock.address);
}

}  // namespace

DirectDrawDisplayDriver::~DirectDrawDisplayDriver() { CloseDevice(); }

// Keeps a step that fails on every frame from flooding the debugger. LockOverlay has the value 4,
// so its first refusal sets bit 0x10 and writes a line; further ones return early until Succeeded
// clears that bit.
void DirectDrawDisplayDriver::Refused(Step step, long result) {
  const uint32_t bit = 1u << static_cast<int>(step);
  if ((failing_steps & bit) != 0) return;
  failing_steps |= bit;
  char text[160];
  std::snprintf(text, sizeof text, "kelmira: DirectDraw refused the %s (0x%08lx)\n",
                StepNames[static_cast<int>(step)], static_cast<unsigned long>(result));
  OutputDebugStringA(text);
}

void DirectDrawDisplayDriver::Succeeded(Step step) {
  failing_steps &= ~(1u << static_cast<int>(step));
}

bool DirectDrawDisplayDriver::OpenDevice() {
  // Either pointer counts as open, because OpenInterface trades `first` for `directdraw` and
  // leaves `first` null.
  if (first != nullptr || directdraw != nullptr) return true;
  return DirectDrawCreate(nullptr, &first, nullptr) == DD_OK;
}

bool DirectDrawDisplayDriver::OpenInterface() {
  if (directdraw != nullptr) return true;
  if (first == nullptr) return false;
  const HRESULT result = first->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&directdraw));
  // The first interface is let go whether or not the query worked: the new one holds its own
  // reference. After a failure both pointers are null, so another attempt has to begin with
  // OpenDevice.
  first->Release();
  first = nullptr;
  if (result != S_OK) directdraw = nullptr;
  return directdraw != nullptr;
}

// Releases what the device made for the driver's own use before the device itself, and nulls each
// pointer, so a second call (the destructor makes one) does nothing. Surfaces handed out as
// handles are not touched; they go through ReleaseSurface.
void DirectDrawDisplayDriver::CloseDevice() {
  if (picture != nullptr) {
    picture->Release();
    picture = nullptr;
  }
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
  // Only the first argument, the hardware's capabilities, is asked for; what DirectDraw merely
  // emulates must not count as a hardware overlay.
  if (directdraw->GetCaps(&caps, nullptr) != DD_OK) return false;
  // The only place that can turn the hardware path on; refusals elsewhere only turn it off. It
  // therefore has to run before the overlay is created.
  hardware_overlay = (caps.dwCaps & DDCAPS_OVERLAY) != 0;
  // Without a hardware overlay the driver's own drawing takes its place.
  has_overlay = true;
  return true;
}

bool DirectDrawDisplayDriver::SetCooperation(WindowHandle window_handle) {
  if (directdraw == nullptr) return false;
  const HWND hwnd = static_cast<HWND>(window_handle);
  if (directdraw->SetCooperativeLevel(hwnd, DDSCL_NORMAL) != DD_OK) return false;
  window = window_handle;
  if (clipper == nullptr) {
    // The own path's blits to the screen must not paint over other windows. Without a
    // clipper that path draws nothing; the hardware overlay needs none.
    HRESULT result = directdraw->CreateClipper(0, &clipper, nullptr);
    if (result == DD_OK) {
      result = clipper->SetHWnd(0, hwnd);
      if (result != DD_OK) {
        clipper->Release();
        clipper = nullptr;
      }
    }
    // A missing clipper is reported but does not fail the call, as the hardware path can still
    // work without it.
    if (result != DD_OK) Refused(Step::Clipper, result);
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
  const HRESULT result = directdraw->CreateSurface(&description, &surface, nullptr);
  if (result != DD_OK) {
    Refused(Step::Primary, result);
    return nullptr;
  }
  // The size stays 0 × 0, so the bounds check in Blit turns the primary surface down as source and
  // as destination for every non-empty area.
  primary = new (std::nothrow) DirectDrawSurface{DirectDrawSurface::Kind::Primary, surface, 0, 0, {}, {}};
  if (primary == nullptr) surface->Release();
  // A new primary surface has no clipper yet; DrawPicture attaches it before the first blit.
  clipper_attached = false;
  return reinterpret_cast<DisplaySurface*>(primary);
}

DisplaySurface* DirectDrawDisplayDriver::MakeYv12Surface(uint32_t width, uint32_t height, bool is_overlay) {
  DDSURFACEDESC description{};
  description.dwSize = sizeof description;
  description.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  // Off-screen YV12 surfaces blit reliably only at widths that are multiples of 8; the
  // extra columns lie outside every source rectangle.
  description.dwWidth = is_overlay ? width : (width + 7) & ~7u;
  description.dwHeight = height;
  description.ddsCaps.dwCaps = is_overlay ? DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY : DDSCAPS_OFFSCREENPLAIN;
  description.ddpfPixelFormat = Yv12();
  IDirectDrawSurface* surface = nullptr;
  const HRESULT result = directdraw->CreateSurface(&description, &surface, nullptr);
  const Step step = is_overlay ? Step::HardwareOverlay : Step::FrameSurface;
  if (result != DD_OK) {
    Refused(step, result);
    return nullptr;
  }
  Succeeded(step);
  // The object keeps the width asked for, not the rounded one. A frame of width 350 gets a surface
  // of (350 + 7) & ~7 = 352 columns, but `width` stays 350, so Blit accepts no area that reaches
  // into the two extra columns.
  auto* made = new (std::nothrow) DirectDrawSurface{
      is_overlay ? DirectDrawSurface::Kind::Overlay : DirectDrawSurface::Kind::Frame, surface, width, height, {}, {}};
  if (made == nullptr) surface->Release();
  return reinterpret_cast<DisplaySurface*>(made);
}

DisplaySurface* DirectDrawDisplayDriver::MakeOwnOverlay(uint32_t width, uint32_t height) {
  // Rounds up to the next multiple of 16: width 350 gives (350 + 15) & ~15 = 352, and 352 stays
  // 352.
  const uint32_t pitch = (width + OwnRowAlignment - 1) & ~(OwnRowAlignment - 1);
  auto made = std::unique_ptr<DirectDrawSurface>(new (std::nothrow) DirectDrawSurface{
      DirectDrawSurface::Kind::Overlay, nullptr, width, height, {}, Yv12Layout{width, height, pitch}});
  if (!made) return nullptr;
  // The object is still owned by `made` here, so a failed allocation frees it on return. Only the
  // release below passes ownership to the caller, who gives it back through ReleaseSurface.
  made->memory.reset(new (std::nothrow) uint8_t[made->layout.StorageBytes()]());
  if (!made->memory) return nullptr;
  return reinterpret_cast<DisplaySurface*>(made.release());
}

DisplaySurface* DirectDrawDisplayDriver::CreateOverlaySurface(uint32_t width, uint32_t height) {
  if (directdraw == nullptr || width == 0 || height == 0 || width > MaxSide || height > MaxSide) {
    return nullptr;
  }
  DisplaySurface* made = nullptr;
  if (hardware_overlay) {
    made = MakeYv12Surface(width, height, true);
    // Clearing the flag also makes CreateOffscreenSurface answer null from now on, so that frames
    // are kept in system memory to match the own overlay.
    if (made == nullptr) hardware_overlay = false;
  }
  if (made == nullptr) made = MakeOwnOverlay(width, height);
  if (made != nullptr) {
    // Only the newest overlay is ever placed or drawn. An earlier one is not released here and
    // stays the caller's to release. With `shown` false nothing is drawn until UpdateOverlay has
    // given a placement, and the RGB picture of the earlier overlay no longer counts.
    overlay = reinterpret_cast<DirectDrawSurface*>(made);
    shown = false;
    picture_current = false;
  }
  return made;
}

DisplaySurface* DirectDrawDisplayDriver::CreateOffscreenSurface(uint32_t width, uint32_t height) {
  if (directdraw == nullptr || !hardware_overlay || width == 0 || height == 0) return nullptr;
  return MakeYv12Surface(width, height, false);
}

void DirectDrawDisplayDriver::ReleaseSurface(DisplaySurface* surface) {
  auto* held = reinterpret_cast<DirectDrawSurface*>(surface);
  if (held == nullptr) return;
  // The driver's own pointers are cleared before the object is deleted, so that a later draw or
  // placement finds null and returns.
  if (held == overlay) {
    overlay = nullptr;
    shown = false;
  }
  if (held == primary) primary = nullptr;
  if (held->surface != nullptr) held->surface->Release();
  delete held;
}

// Gives write access to an overlay or frame. When a hardware overlay refuses, it is moved to
// system memory and the call repeats itself; the repeat goes no deeper, because `surface` is null
// by then and the branch for system memory answers it.
bool DirectDrawDisplayDriver::Lock(DisplaySurface* surface, SurfaceLock& lock) {
  auto* held = reinterpret_cast<DirectDrawSurface*>(surface);
  if (held == nullptr || held->kind == DirectDrawSurface::Kind::Primary) return false;
  // System memory needs no locking: the caller gets the picture's address itself, and the matching
  // Unlock is what sets off the drawing.
  if (held->surface == nullptr) {
    lock.width = held->width;
    lock.height = held->height;
    lock.pitch = static_cast<int32_t>(held->layout.pitch);
    lock.address = held->memory.get();
    return true;
  }
  DDSURFACEDESC description{};
  description.dwSize = sizeof description;
  const HRESULT result = WhileBusy([&] { return held->surface->Lock(nullptr, &description, DDLOCK_WAIT, nullptr); });
  const Step step = held->kind == DirectDrawSurface::Kind::Overlay ? Step::LockOverlay : Step::LockFrame;
  // A lock can succeed and still be of no use here, as the plane layout needs an address and a
  // positive pitch. It then has to be undone before the surface is given up or the call fails; the
  // step is reported with DD_OK, 0x00000000.
  if (result != DD_OK || description.lpSurface == nullptr || description.lPitch <= 0) {
    if (result == DD_OK) held->surface->Unlock(nullptr);
    Refused(step, result);
    // A hardware overlay that cannot be written is given up for the own path's.
    if (held->kind == DirectDrawSurface::Kind::Overlay && LeaveHardwarePath(held)) return Lock(surface, lock);
    return false;
  }
  Succeeded(step);
  lock.width = held->width;
  lock.height = held->height;
  lock.pitch = description.lPitch;
  lock.address = static_cast<uint8_t*>(description.lpSurface);
  return true;
}

void DirectDrawDisplayDriver::Unlock(DisplaySurface* surface) {
  auto* held = reinterpret_cast<DirectDrawSurface*>(surface);
  if (held == nullptr) return;
  if (held->surface != nullptr) {
    held->surface->Unlock(nullptr);
    return;
  }
  // A picture written into the own overlay reaches the screen only by drawing it.
  if (held == overlay) {
    // Must come before the draw, or DrawPicture would blit the RGB picture made from the earlier
    // contents.
    picture_current = false;
    DrawPicture();
  }
}

// A DirectDraw lock may hold up other threads' drawing until it ends (on some systems the
// whole display's), so surfaces are locked only for a copy.
bool DirectDrawDisplayDriver::LongLocksHoldUpNobody() const { return false; }

bool DirectDrawDisplayDriver::Blit(DisplaySurface* destination, DisplaySurface* source,
                                   uint32_t width, uint32_t height) {
  auto* to = reinterpret_cast<DirectDrawSurface*>(destination);
  auto* from = reinterpret_cast<DirectDrawSurface*>(source);
  // The area starts at the top left of both surfaces and must fit in each: with a 352 × 240 frame
  // and a 320 × 240 overlay, a width of 352 is refused.
  if (to == nullptr || from == nullptr || to == from || width == 0 || height == 0 ||
      width > std::min(to->width, from->width) || height > std::min(to->height, from->height)) {
    return false;
  }
  if (to->surface != nullptr && from->surface != nullptr) {
    RECT rect{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    const HRESULT result =
        WhileBusy([&] { return to->surface->BltFast(0, 0, from->surface, &rect, DDBLTFAST_WAIT); });
    if (result == DD_OK) {
      Succeeded(Step::BlitFrame);
      return true;
    }
    Refused(Step::BlitFrame, result);
    // The processor copies what the blitter refused.
  }
  // Also the way for pairs with one side or both in system memory, such as frames still in
  // DirectDraw surfaces after the overlay has left the hardware path.
  return CopyFrame(to, from, width, height);
}

bool DirectDrawDisplayDriver::CopyFrame(DirectDrawSurface* to, DirectDrawSurface* from, uint32_t width,
                                        uint32_t height) {
  SurfaceLock source;
  if (!Lock(reinterpret_cast<DisplaySurface*>(from), source)) return false;
  SurfaceLock destination;
  if (!Lock(reinterpret_cast<DisplaySurface*>(to), destination)) {
    // The source lock is already held at this point and must not outlive the failed copy.
    Unlock(reinterpret_cast<DisplaySurface*>(from));
    return false;
  }
  CopyYv12Area(PlanesOf(source), PlanesOf(destination), width, height);
  // The source goes first: unlocking the destination may convert and blit a whole picture, and the
  // source need not stay locked through that.
  Unlock(reinterpret_cast<DisplaySurface*>(from));
  Unlock(reinterpret_cast<DisplaySurface*>(to));  // draws the own overlay
  return true;
}

void DirectDrawDisplayDriver::UpdateOverlay(DisplaySurface* overlay_surface, const SurfaceRect& source,
                                            DisplaySurface* primary_surface,
                                            const SurfaceRect& destination, bool show) {
  auto* held = reinterpret_cast<DirectDrawSurface*>(overlay_surface);
  auto* screen = reinterpret_cast<DirectDrawSurface*>(primary_surface);
  // Only the current overlay on the current primary surface is placed; a handle to an older one is
  // ignored and leaves the stored placement as it was.
  if (held == nullptr || screen == nullptr || held != overlay || screen != primary) return;
  // Stored before anything is tried, because the own path draws from these values: at once when
  // the hardware refuses, and again after each later write.
  placed_source = source;
  placed_destination = destination;
  shown = show;
  if (held->surface != nullptr) {
    RECT from = ToRect(source);
    RECT to = ToRect(destination);
    DDOVERLAYFX effects{};
    effects.dwSize = sizeof effects;
    const HRESULT result = held->surface->UpdateOverlay(&from, screen->surface, &to,
                                                        show ? DDOVER_SHOW : DDOVER_HIDE, &effects);
    if (result == DD_OK) {
      Succeeded(Step::PlaceOverlay);
      return;
    }
    Refused(Step::PlaceOverlay, result);
    if (!LeaveHardwarePath(held)) return;
  }
  DrawPicture();
}

// Turns a hardware overlay into an own one without changing its handle. The memory is obtained
// first, so on failure the overlay keeps its DirectDraw surface and false is returned. The caller
// must not hold a lock on the surface, which is locked and released here.
bool DirectDrawDisplayDriver::LeaveHardwarePath(DirectDrawSurface* held) {
  hardware_overlay = false;
  if (held->surface == nullptr) return true;
  const Yv12Layout layout{held->width, held->height,
                          (held->width + OwnRowAlignment - 1) & ~(OwnRowAlignment - 1)};
  std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[layout.StorageBytes()]);
  if (!memory) return false;
  // The picture it holds comes along when it can still be read; else it starts black.
  DDSURFACEDESC description{};
  description.dwSize = sizeof description;
  const Yv12Planes planes = layout.PlanesAt(memory.get());
  // Black in YV12 is not all zeros, so luma and chroma are filled apart. Everything from the V
  // offset to the end is chroma, both planes in one run.
  std::fill_n(memory.get(), layout.VOffset(), Yv12BlackLuma);
  std::fill_n(memory.get() + layout.VOffset(), layout.StorageBytes() - layout.VOffset(), Yv12BlackChroma);
  // Tried once and without a report: a refusal here costs only the old picture, and the black one
  // stands in.
  if (held->surface->Lock(nullptr, &description, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) == DD_OK) {
    if (description.lpSurface != nullptr && description.lPitch > 0) {
      const SurfaceLock old{held->width, held->height, description.lPitch,
                            static_cast<uint8_t*>(description.lpSurface)};
      CopyYv12Area(PlanesOf(old), planes, held->width, held->height);
    }
    held->surface->Unlock(nullptr);
  }
  RECT none{0, 0, 0, 0};
  // Hidden before the release, so the overlay does not stay on the screen over the picture the
  // driver will now draw.
  if (primary != nullptr) held->surface->UpdateOverlay(nullptr, primary->surface, &none, DDOVER_HIDE, nullptr);
  held->surface->Release();
  // From here on the null pointer sends Lock, Unlock, Blit and UpdateOverlay down the
  // system-memory branch for this handle.
  held->surface = nullptr;
  held->memory = std::move(memory);
  held->layout = layout;
  picture_current = false;
  OutputDebugStringA("kelmira: the hardware overlay is given up; drawing on the program's own path\n");
  return true;
}

// Fills the RGB surface from the own overlay's memory. DrawPicture calls it only when the overlay
// is in system memory, which it relies on when it reads `memory` and `layout`. The surface is kept
// between pictures and made anew only when the overlay's size differs.
bool DirectDrawDisplayDriver::ConvertPicture() {
  if (picture != nullptr && (picture_width != overlay->width || picture_height != overlay->height)) {
    picture->Release();
    picture = nullptr;
  }
  if (picture == nullptr) {
    // An off-screen surface with no pixel format named takes the primary surface's.
    DDSURFACEDESC description{};
    description.dwSize = sizeof description;
    description.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    description.dwWidth = overlay->width;
    description.dwHeight = overlay->height;
    description.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    const HRESULT result = directdraw->CreateSurface(&description, &picture, nullptr);
    if (result != DD_OK) {
      picture = nullptr;
      Refused(Step::PictureSurface, result);
      return false;
    }
    Succeeded(Step::PictureSurface);
    picture_width = overlay->width;
    picture_height = overlay->height;
  }
  DDSURFACEDESC description{};
  description.dwSize = sizeof description;
  const HRESULT result =
      WhileBusy([&] { return picture->Lock(nullptr, &description, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr); });
  if (result != DD_OK) {
    Refused(Step::LockPicture, result);
    return false;
  }
  Succeeded(Step::LockPicture);
  const DDPIXELFORMAT& pixels = description.ddpfPixelFormat;
  // The converter is chosen by bit count and colour masks as the locked surface reports them.
  // Palette modes and unknown masks give no format, and the picture is then not drawn.
  const auto format = (pixels.dwFlags & DDPF_RGB) != 0 && (pixels.dwFlags & DDPF_PALETTEINDEXED8) == 0
                          ? RgbFormatFromMasks(pixels.dwRGBBitCount, pixels.dwRBitMask,
                                               pixels.dwGBitMask, pixels.dwBBitMask)
                          : std::nullopt;
  // Guards the converter's writes: at width 352 and two bytes a pixel each row needs a pitch of at
  // least 704. The 4 used without a format has no effect on the outcome, since a missing format is
  // refused below anyway.
  const bool fits = description.lpSurface != nullptr &&
                    description.lPitch >= static_cast<LONG>(overlay->width * (format ? BytesPerPixel(*format) : 4)) &&
                    description.dwHeight >= overlay->height;
  if (format && fits) {
    const Yv12Planes planes = overlay->layout.PlanesAt(overlay->memory.get());
    const Yuv420View view{planes.y, planes.u, planes.v, overlay->width, overlay->height,
                          static_cast<int32_t>(planes.luma_pitch), static_cast<int32_t>(planes.chroma_pitch)};
    ConvertYuv420ToFormat(view, *format, static_cast<uint8_t*>(description.lpSurface), description.lPitch);
    Succeeded(Step::PictureFormat);
  }
  picture->Unlock(nullptr);
  if (!format || !fits) {
    // The number reported is the bit depth, not an error code: an 8-bit palette screen shows as
    // 0x00000008.
    Refused(Step::PictureFormat, static_cast<long>(pixels.dwRGBBitCount));
    return false;
  }
  // Until the overlay is written again, a new placement only repeats the blit and skips the
  // conversion.
  picture_current = true;
  return true;
}

// Puts the own overlay on the screen, and does nothing while it is hidden, in hardware, or without
// a primary surface or clipper. Writes and placements both call it, in either order; whichever
// completes the set makes the picture appear.
void DirectDrawDisplayDriver::DrawPicture() {
  if (!shown || overlay == nullptr || overlay->surface != nullptr || primary == nullptr || clipper == nullptr) return;
  if (!picture_current && !ConvertPicture()) return;
  if (!clipper_attached) {
    const HRESULT result = primary->surface->SetClipper(clipper);
    if (result != DD_OK) {
      Refused(Step::Clipper, result);
      return;
    }
    clipper_attached = true;
  }
  // Only what lies on the client area is drawn: an overlay wider than the video (frames
  // are whole macroblocks) must not paint over the window's border.
  RECT client{};
  POINT origin{0, 0};
  const HWND hwnd = static_cast<HWND>(window);
  if (!GetClientRect(hwnd, &client) || !ClientToScreen(hwnd, &origin)) return;
  RECT to = ToRect(placed_destination);
  // The client rectangle starts at 0, 0, so its right and bottom are its size; adding the origin
  // gives screen coordinates, the same as the placement's.
  const RECT area{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
  RECT visible{};
  if (!IntersectRect(&visible, &to, &area)) return;
  // The picture is drawn unscaled, so the source moves by as much as the destination was cut. With
  // the placement from x = 90 to 490, the client area from 100 to 600 and the source at 0,
  // `visible` is 100 to 490 and `from` 10 to 400.
  RECT from{placed_source.left + (visible.left - to.left), placed_source.top + (visible.top - to.top),
            placed_source.left + (visible.right - to.left), placed_source.top + (visible.bottom - to.top)};
  // The source may not reach past the RGB surface. In the same example a picture 352 wide cuts
  // `from` to 10 to 352, and `visible` below shrinks to 100 to 442, so both stay 342 wide and the
  // blit does not stretch.
  from.right = std::min<LONG>(from.right, static_cast<LONG>(picture_width));
  from.bottom = std::min<LONG>(from.bottom, static_cast<LONG>(picture_height));
  if (from.right <= from.left || from.bottom <= from.top) return;
  visible.right = visible.left + (from.right - from.left);
  visible.bottom = visible.top + (from.bottom - from.top);
  const HRESULT result = WhileBusy([&] { return primary->surface->Blt(&visible, picture, &from, DDBLT_WAIT, nullptr); });
  if (result != DD_OK) {
    Refused(Step::BlitPicture, result);
    return;
  }
  Succeeded(Step::BlitPicture);
  // Where the screen is drawn through a buffer of the window's own (Wine's GDI renderer),
  // that buffer reaches the screen when the window thread next waits for messages; a null
  // message makes that happen now, not at the next input, so the last picture is seen.
  PostMessageW(hwnd, WM_NULL, 0, 0);
}

}  // namespace kelmira
