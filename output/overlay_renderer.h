// Shows the video: owns the display device's primary surface and the YV12 overlay placed
// over the window's client area, makes the off-screen surfaces of pooled frames, locks
// surfaces and copies frame surfaces into the overlay.
#pragma once

#include <cstdint>

#include "output/display_driver.h"
#include "platform/lock.h"

namespace kelmira {

using Surface = DisplaySurface*;

// The renderer's failure texts, thrown as a pointer to the constant text.
namespace renderer_text {
inline constexpr const char* DeviceCreateFailed = "DirectDrawCreateに失敗しました";
inline constexpr const char* InterfaceFailed = "IID_IDirectDraw2の取得に失敗しました";
inline constexpr const char* CapabilitiesFailed = "GetCapsの呼び出しに失敗しました";
inline constexpr const char* CooperationFailed = "協調レベルの設定に失敗しました";
inline constexpr const char* PrimaryFailed = "プライマリサーフェイスの作成に失敗しました";
inline constexpr const char* OverlayFailed = "オーバーレイサーフェスの作成に失敗しました";
inline constexpr const char* NotInitialised = "DirectXが初期化されていません";
}  // namespace renderer_text

class OverlayRenderer {
 public:
  // `driver` is borrowed and outlives the renderer. No device is opened yet.
  explicit OverlayRenderer(DisplayDriver* driver);
  // Releases the overlay, the primary surface and the device, each if present.
  ~OverlayRenderer();
  OverlayRenderer(const OverlayRenderer&) = delete;
  OverlayRenderer& operator=(const OverlayRenderer&) = delete;

  // Window thread. Opens the device and sets up a width × height overlay (black, hidden,
  // unplaced). Returns false, without an exception, when the device has no overlay
  // support. Throws a Japanese message text when the device cannot be set up.
  bool Initialize(WindowHandle window, uint32_t width, uint32_t height);
  // Any thread. True once set up with an overlay, until a resize or Release takes it away.
  bool IsReady() const;
  // Window thread. Shows or hides the overlay and places it again; nothing if not ready.
  void ShowOverlay(bool show);
  // Window thread. Places the overlay's top-left corner at screen (x, y); nothing if not
  // ready.
  void MoveOverlay(int32_t x, int32_t y);
  // Decode thread (through the presenter, under its queue lock). Recreates the overlay at
  // the new size and shows it at the stored position. Throws "DirectXが初期化されていません"
  // when not ready, and the set-up texts when the new overlay cannot be made.
  void ResizeOverlay(uint32_t width, uint32_t height);
  // Window thread, while no engine thread renders (between a file's Open and Start). Fills
  // the overlay with black, as a new overlay is; nothing when not ready.
  void ClearOverlay();
  // Decode or window thread. Makes an off-screen YV12 surface; false when not ready, for
  // a zero size or when the driver fails. Never throws. The caller owns the surface and
  // gives it back with ReleaseFrameSurface.
  bool CreateFrameSurface(uint32_t width, uint32_t height, Surface& surface);
  // Any thread (a frame being destroyed with its pool). Gives a frame surface back.
  void ReleaseFrameSurface(Surface surface);
  // Any engine thread. Locks the whole surface; false when not ready or on failure, and
  // then nothing is reported. May block while the surface is busy.
  bool LockSurface(Surface surface, uint32_t& width, uint32_t& height, int32_t& pitch,
                   uint8_t*& address);
  // Ends a successful LockSurface; nothing when not ready.
  void UnlockSurface(Surface surface);
  // Any thread. Whether a frame surface may stay locked while a whole picture is decoded
  // into it, holding up no other thread (the driver's LongLocksHoldUpNobody).
  bool LongLocksHoldUpNobody() const;
  // Any thread. The overlay surface, for the presenter to lock and copy system-memory
  // frames into; null when there is none.
  Surface OverlaySurface() const;
  // Display thread. Copies (0, 0, width, height) of `source` into the overlay's top-left
  // corner and places the overlay again. False for a zero size or source, or on failure.
  bool PresentFrameSurface(uint32_t width, uint32_t height, Surface source);
  // Releases the overlay, the primary surface and the device (window thread, at exit).
  void Release();

  // Any thread. The overlay's current size (the last size set up).
  uint32_t Width() const;
  uint32_t Height() const;
  // Any thread. ShowFlag or HideFlag after ShowOverlay, 0 before.
  uint32_t OverlayFlags() const;

  static constexpr uint32_t ShowFlag = 0x4000;
  static constexpr uint32_t HideFlag = 0x200;

 private:
  // Set-up of the device for a width × height overlay; with `lock` held.
  bool SetUp(WindowHandle window, uint32_t width, uint32_t height);
  void PlaceOverlay();        // with `lock` held
  void ReleaseSurfaces();     // with `lock` held
  void FillOverlayBlack();    // with `lock` held, while ready

  DisplayDriver* const driver;
  // Guards every field below. Taken inside the presenter's queue lock and the pool's lock
  // (never the other way round), and alone by the window thread's moves, so a move never
  // overlaps a resize that replaces the overlay on the decode thread.
  mutable RecursiveLock lock;
  bool device_open = false;  // the driver's device and interface are open
  Surface primary = nullptr;
  Surface overlay = nullptr;
  uint32_t overlay_flags = 0;  // ShowFlag or HideFlag once ShowOverlay has run
  bool ready = false;
  uint32_t width = 640;
  uint32_t height = 480;
  int32_t position_x = 0;
  int32_t position_y = 0;
  WindowHandle window = nullptr;
};

}  // namespace kelmira
