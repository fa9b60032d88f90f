// The Windows program's main window: the class and window made from the string, menu and
// icon resources, the overlay following the client area, the file drop, the accelerators
// and the message loop. Everything runs on the window thread, but for the one message an
// opener thread posts.
#pragma once

#include <windows.h>

#include <string>

namespace kelmira {

class OverlayRenderer;
class PlaybackController;

class Win32Window {
 public:
  explicit Win32Window(HINSTANCE instance) : instance(instance) {}
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Registers the class (title and class name from strings 103 and 109, icons 107 and
  // 108, menu 109) and creates the window for a 640 × 480 client area, shown with
  // `show_command`. Returns false when the window cannot be made.
  bool Create(int show_command);
  HWND Handle() const { return window; }
  // Keeps the renderer (it outlives the message loop) and, when it is ready, places the
  // overlay on the client area and shows it.
  void AttachRenderer(OverlayRenderer* overlay_renderer);
  // Opens `path` as a drop of it would, once the message loop runs. Nothing before
  // AcceptDrops.
  void OpenAtStart(const std::wstring& path);
  // Accepts dropped files from now on, opened with `playback_controller`, which outlives
  // the message loop.
  void AcceptDrops(PlaybackController* playback_controller);
  // Loads accelerator table 109 and runs the message loop until the quit message. Blocks;
  // returns the quit message's exit code.
  int RunMessageLoop();

  // The first path of a drop, whatever its length; empty when the drop holds no file.
  static std::wstring FirstDroppedPath(HDROP drop);

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  POINT ClientOrigin() const;  // the client area's top-left corner on the screen
  void PlaceOverlay();
  void OnDrop(HDROP drop);
  // Starts opening `path`; the window goes on answering meanwhile.
  void OpenFile(const std::wstring& path);
  // Opener thread: posts OpenEndedMessage to `window`.
  static void OpenEnded(void* window);
  // Takes the newest open's result once it has ended: an opened file gets its size and
  // starts; a refused one changes nothing.
  void TakeOpenResult();
  static constexpr UINT OpenEndedMessage = WM_APP + 1;
  static constexpr UINT OpenCommandLineFileMessage = WM_APP + 2;  // opens command_line_file
  void ResizeClientArea(int width, int height);

  const HINSTANCE instance;
  HWND window = nullptr;
  OverlayRenderer* renderer = nullptr;
  PlaybackController* controller = nullptr;
  std::wstring command_line_file;
};

}  // namespace kelmira
