// Drives an X server from outside, as a person at it would: finds a program's window,
// reads its geometry and properties, takes screenshots, types keys and clicks.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kelmira::testing {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// An RGB picture, 3 bytes a pixel, rows packed.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

class XSession {
 public:
  // Connects to `display_name`; Connected() tells whether that worked.
  explicit XSession(const std::string& display_name);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool Connected() const { return display != nullptr; }
  Display* Raw() const { return display; }

  // The mapped top-level window of process `pid` (by _NET_WM_PID) with a WM_CLASS, polled
  // until `timeout`. None when it does not appear.
  Window FindTopLevel(pid_t pid, std::chrono::milliseconds timeout);
  // The window's rectangle in root coordinates; nothing once the window is gone.
  std::optional<Rect> RootRect(Window window);
  // _NET_WM_NAME (UTF-8), else WM_NAME.
  std::string Title(Window window);
  // WM_CLASS: instance name, class name.
  std::pair<std::string, std::string> WmClass(Window window);
  // The icons of _NET_WM_ICON, each as its size and ARGB pixels, in the order given.
  struct Icon {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
  };
  std::vector<Icon> Icons(Window window);

  // Root-window pixels of `rect` as RGB.
  RgbImage Capture(const Rect& rect);

  // Presses the `modifiers` key syms in order, then `key`, and releases them in reverse
  // order, through the XTEST extension (the keyboard a person types on).
  void TypeKey(unsigned long key, const std::vector<unsigned long>& modifiers);
  void MovePointer(int x, int y);
  void Click(int x, int y);
  // Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
  void RequestClose(Window window);
  // Pings the window as a window manager does to see whether its program still answers
  // (_NET_WM_PING, answered to the root window by the program's event loop). The time to
  // the answer, or nothing when none came within `timeout`.
  std::optional<std::chrono::milliseconds> Ping(Window window, std::chrono::milliseconds timeout);

  void Sync();

 private:
  Display* display = nullptr;
};

}  // namespace kelmira::testing
