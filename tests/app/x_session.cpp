/*
 * Looks up windows, reads their properties and pixels and feeds input to an X server, all over one
 * Xlib connection that the constructor opens and the destructor closes. FindTopLevel hands out the
 * kind of window id that the geometry, title, icon, close and ping calls take, and RootRect yields
 * the root coordinates that Capture and Click expect. The methods use `display` without a check,
 * so Connected() must be true before they are called. Input and close requests end with XSync: the
 * server has processed them on return, but the program addressed may not have reacted yet.
 */
#include "tests/app/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <thread>

namespace kelmira::testing {
namespace {

// Asks for a single 32-bit unit from offset 0. A missing property yields an empty optional rather
// than 0, and an empty optional compares unequal to whatever pid FindIn is looking for.
std::optional<unsigned long> CardinalProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> value;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &remaining, &data) == Success &&
      data != nullptr && format == 32 && count == 1) {
    value = *reinterpret_cast<unsigned long*>(data);
  }
  if (data != nullptr) XFree(data);
  return value;
}

// Windows can vanish between the query and the look at them; such errors are expected.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// The largest mapped window of `pid` with a WM_CLASS at or below `window`: GTK also maps
// tiny helper windows of the process off screen.
void FindIn(Display* display, Window window, Atom pid_atom, pid_t pid, Window& best,
            long& best_area) {
  XWindowAttributes attributes;
  XClassHint hint;
  // XGetClassHint has to stay last in this chain: it allocates two strings, and only the body
  // frees them. With a test after it, a window failing that test would leak both.
  if (XGetWindowAttributes(display, window, &attributes) != 0 &&
      attributes.map_state == IsViewable &&
      CardinalProperty(display, window, pid_atom) == static_cast<unsigned long>(pid) &&
      XGetClassHint(display, window, &hint) != 0) {
    XFree(hint.res_name);
    XFree(hint.res_class);
    const long area = long{attributes.width} * attributes.height;
    // The strict comparison keeps the first of two equally large windows, and with a starting area
    // of 0 `best` stays None until something matches.
    if (area > best_area) {
      best = window;
      best_area = area;
    }
  }
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
    // The search goes on below windows that match or are unmapped, because a window manager may
    // have placed the client window inside a frame of its own.
    for (unsigned i = 0; i < count; ++i) FindIn(display, children[i], pid_atom, pid, best, best_area);
    if (children != nullptr) XFree(children);
  }
}

}  // namespace

XSession::XSession(const std::string& display_name) {
  display = XOpenDisplay(display_name.c_str());
  // The handler is process-wide, not tied to this connection. Xlib's default one ends the process
  // on the first error, such as BadWindow for a window that has just closed; with this one the
  // failing call returns its failure value and the methods go on from there.
  if (display != nullptr) XSetErrorHandler(IgnoreErrors);
}

XSession::~XSession() {
  if (display != nullptr) XCloseDisplay(display);
}

void XSession::Sync() { XSync(display, False); }

// Searches the whole tree afresh every 50 ms. The loop tests the deadline after looking, so even a
// zero timeout gets one search, and the last sleep can carry the call slightly past the timeout.
Window XSession::FindTopLevel(pid_t pid, std::chrono::milliseconds timeout) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    Window found = None;
    long area = 0;
    FindIn(display, DefaultRootWindow(display), pid_atom, pid, found, area);
    if (found != None) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return None;
}

std::optional<Rect> XSession::RootRect(Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = None;
  // The x and y in `attributes` are relative to the parent, which may be a window manager's frame.
  // Translating the window's own (0, 0) gives the root position: a borderless client at (4, 24) in
  // a borderless frame at (100, 50) comes out as (104, 74).
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y,
                             &child)) {
    return std::nullopt;
  }
  return Rect{x, y, attributes.width, attributes.height};
}

std::vector<XSession::Icon> XSession::Icons(Window window) {
  const Atom net_icon = XInternAtom(display, "_NET_WM_ICON", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::vector<Icon> icons;
  // The length counts 32-bit units, so at most 4 MiB of icon data is read.
  if (XGetWindowProperty(display, window, net_icon, 0, 1 << 20, False, XA_CARDINAL, &type,
                         &format, &count, &remaining, &data) == Success &&
      data != nullptr && format == 32) {
    // Format-32 properties arrive as longs: width, height, then width × height pixels.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    size_t at = 0;
    // `at` walks over the items. A 2×2 icon followed by a 1×1 one makes count 9, and `at` goes 0,
    // 2, 6, 8, 9. Fewer than two items left cannot hold a size, which ends the loop.
    while (at + 2 <= count) {
      Icon icon{int(values[at]), int(values[at + 1]), {}};
      const size_t pixels = size_t(icon.width) * size_t(icon.height);
      at += 2;
      // An icon whose pixels were cut short is dropped whole; those before it are kept.
      if (pixels > count - at) break;
      for (size_t i = 0; i < pixels; ++i) icon.argb.push_back(uint32_t(values[at + i]));
      at += pixels;
      icons.push_back(std::move(icon));
    }
  }
  if (data != nullptr) XFree(data);
  return icons;
}

std::string XSession::Title(Window window) {
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::string title;
  // 1024 units of 32 bits limit the title to 4096 bytes. If the property is missing or has another
  // type, `type` differs from `utf8` and the WM_NAME branch runs.
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format,
                         &count, &remaining, &data) == Success &&
      data != nullptr && type == utf8) {
    title.assign(reinterpret_cast<char*>(data), count);
  } else {
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
      title = name;
      XFree(name);
    }
  }
  if (data != nullptr) XFree(data);
  return title;
}

std::pair<std::string, std::string> XSession::WmClass(Window window) {
  XClassHint hint;
  if (XGetClassHint(display, window, &hint) == 0) return {};
  std::pair<std::string, std::string> names{hint.res_name ? hint.res_name : "",
                                            hint.res_class ? hint.res_class : ""};
  XFree(hint.res_name);
  XFree(hint.res_class);
  return names;
}

// A failed XGetImage, for instance when `rect` reaches beyond the root window, gives an image of
// size 0×0 without pixels.
RgbImage XSession::Capture(const Rect& rect) {
  RgbImage image;
  XImage* const shot = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y,
                                 rect.width, rect.height, AllPlanes, ZPixmap);
  if (shot == nullptr) return image;
  image.width = rect.width;
  image.height = rect.height;
  image.pixels.resize(size_t(rect.width) * rect.height * 3);
  // Shifts the mask down to bit 0, then scales the channel to 0..255. With mask 0xF800 the shift
  // is 11 and the mask becomes 31, so a channel value of 16 gives 16 * 255 / 31 = 131. An 8-bit
  // channel comes through unchanged.
  auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
      mask >>= 1;
      ++shift;
    }
    return static_cast<uint8_t>(mask == 0 ? 0 : ((pixel >> shift) & mask) * 255 / mask);
  };
  for (int y = 0; y < rect.height; ++y) {
    for (int x = 0; x < rect.width; ++x) {
      const unsigned long pixel = XGetPixel(shot, x, y);
      uint8_t* const out = &image.pixels[(size_t(y) * rect.width + x) * 3];
      out[0] = channel(pixel, shot->red_mask);
      out[1] = channel(pixel, shot->green_mask);
      out[2] = channel(pixel, shot->blue_mask);
    }
  }
  XDestroyImage(shot);
  return image;
}

void XSession::MovePointer(int x, int y) {
  // Screen -1 means the one the pointer is on. The last argument of the XTest calls is a delay in
  // milliseconds; CurrentTime is 0, so they act at once.
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
}

// Key syms become key codes, which say nothing of the shift level: for a capital letter the caller
// has to list Shift among `modifiers`. With Control and Shift before T, the keys go down as
// Control, Shift, T and come up as T, Shift, Control.
void XSession::TypeKey(unsigned long key, const std::vector<unsigned long>& modifiers) {
  std::vector<KeyCode> codes;
  for (const unsigned long modifier : modifiers) codes.push_back(XKeysymToKeycode(display, modifier));
  codes.push_back(XKeysymToKeycode(display, key));
  for (const KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
    XTestFakeKeyEvent(display, *code, False, CurrentTime);
  }
  XSync(display, False);
}

void XSession::Click(int x, int y) {
  MovePointer(x, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the pointer's crossing land
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  // Sends the press out before the pause; left in Xlib's output buffer, it could reach the server
  // together with the release.
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

void XSession::RequestClose(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask the server delivers the event to the client that created the window.
  // Nothing here waits for the window to go away.
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

// Polls the connection until the matching answer arrives, and discards the other events it takes
// off the queue meanwhile, so events a caller still wants must be read beforehand. The result is
// cut to whole milliseconds: an answer after 0.7 ms counts as 0.
std::optional<std::chrono::milliseconds> XSession::Ping(Window window,
                                                        std::chrono::milliseconds timeout) {
  const Window root = DefaultRootWindow(display);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  // The answer is sent to the root window for its substructure listeners.
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  // XSelectInput replaces this client's mask on the root, so the events already selected are added
  // back in.
  XSelectInput(display, root, attributes.your_event_mask | SubstructureNotifyMask);
  // Each ping carries a new number, shared by all sessions in the process. A late answer to an
  // earlier ping that timed out thus cannot pass for the answer to this one.
  static long serial = 1;
  const long stamp = ++serial;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  event.xclient.data.l[1] = stamp;
  event.xclient.data.l[2] = static_cast<long>(window);
  const auto sent = std::chrono::steady_clock::now();
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  const auto deadline = sent + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // XNextEvent would block past the deadline on an empty queue, hence the check first.
    if (XPending(display) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    XEvent answer;
    XNextEvent(display, &answer);
    if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
        static_cast<Atom>(answer.xclient.data.l[0]) == ping && answer.xclient.data.l[1] == stamp) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                   sent);
    }
  }
  return std::nullopt;
}

}  // namespace kelmira::testing
