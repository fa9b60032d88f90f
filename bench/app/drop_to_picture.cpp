// Times players from a file drop to the first picture on screen: a private Xvfb, the player
// started afresh for each run, a real XDND drop at its client area, and screenshots polled
// until the client area, sized to the clip, is no longer black. With several players (to
// compare builds) their runs alternate, so that the machine's load falls on each alike.
// Prints the median per clip and player, in milliseconds.
//
//   drop_to_picture PLAYER[,PLAYER...] RUNS WIDTHxHEIGHT:CLIP...
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/child_process.h"
#include "tests/app/x_session.h"
#include "tests/app/xdnd_drop.h"

using namespace kelmira::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Whether any colour channel of the screen's `area` is above black's noise. Reads the raw
// image rather than converting it pixel by pixel (XSession::Capture): that conversion takes
// several milliseconds a poll, which would be added to every figure as blur.
bool AnyLit(Display* display, const Rect& area) {
  XImage* const shot = XGetImage(display, DefaultRootWindow(display), area.x, area.y,
                                 area.width, area.height, AllPlanes, ZPixmap);
  if (shot == nullptr) return false;
  const unsigned long masks[3] = {shot->red_mask, shot->green_mask, shot->blue_mask};
  int shifts[3] = {};
  for (int c = 0; c < 3; ++c) {
    while (masks[c] != 0 && ((masks[c] >> shifts[c]) & 1) == 0) ++shifts[c];
  }
  auto lit = [&](unsigned long pixel) {
    for (int c = 0; c < 3; ++c) {
      const unsigned long mask = masks[c] >> shifts[c];
      if (mask != 0 && ((pixel >> shifts[c]) & mask) * 255 / mask > 24) return true;
    }
    return false;
  };
  // The usual 32-bit pixels in the machine's own byte order are read in place.
  const uint32_t one = 1;
  const bool native = shot->bits_per_pixel == 32 &&
                      (shot->byte_order == LSBFirst) == (*reinterpret_cast<const uint8_t*>(&one) == 1);
  bool any = false;
  for (int y = 0; y < area.height && !any; ++y) {
    const char* const row = shot->data + size_t(y) * size_t(shot->bytes_per_line);
    for (int x = 0; x < area.width && !any; ++x) {
      uint32_t pixel = 0;
      if (native) std::memcpy(&pixel, row + size_t(x) * 4, 4);
      any = lit(native ? pixel : XGetPixel(shot, x, y));
    }
  }
  XDestroyImage(shot);
  return any;
}

// One run; negative when the player or its picture did not come.
double TimeOneDrop(const std::string& player_path, const std::string& display,
                   const std::string& log, const std::string& clip, int width, int height) {
  XSession x(display);
  if (!x.Connected()) return -1;
  ChildProcess player;
  if (!player.Start({player_path}, {"DISPLAY=" + display, "GDK_BACKEND=x11", "NO_AT_BRIDGE=1"},
                    log)) {
    return -1;
  }
  const Window window = x.FindTopLevel(player.Pid(), 30s);
  if (window == None) return -1;
  // The window settled at 640 wide and black below its menu bar.
  Rect outer;
  const auto settle = Clock::now() + 30s;
  while (Clock::now() < settle) {
    outer = x.RootRect(window).value_or(Rect{});
    if (outer.width == 640 && outer.height > 480) break;
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(500ms);
  const int menu = outer.height - 480;
  const Rect area{outer.x, outer.y + menu, width, height};

  const auto dropped = Clock::now();
  const DropOutcome outcome = DropUris(x.Raw(), window, outer.x + 320, outer.y + menu + 240,
                                       {FileUri(clip)}, 30s);
  if (!outcome.data_sent) return -1;  // not yet a drop target: the run is repeated
  while (Clock::now() - dropped < 30s) {
    const Rect now = x.RootRect(window).value_or(Rect{});
    if (now.width == width && AnyLit(x.Raw(), area)) {
      return std::chrono::duration<double, std::milli>(Clock::now() - dropped).count();
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: drop_to_picture PLAYER[,PLAYER...] RUNS WIDTHxHEIGHT:CLIP...\n");
    return 2;
  }
  std::vector<std::string> players;
  for (std::string list = argv[1]; !list.empty();) {
    const size_t comma = list.find(',');
    players.push_back(list.substr(0, comma));
    list = comma == std::string::npos ? "" : list.substr(comma + 1);
  }
  const int runs = std::atoi(argv[2]);
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("kelmira-drop-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  int status = 0;
  {
    PrivateXServer server(1280, 1024, (work / "xvfb.log").string());
    if (server.DisplayName().empty()) return 1;
    for (int i = 3; i < argc; ++i) {
      int width = 0;
      int height = 0;
      char path[4096] = {};
      if (std::sscanf(argv[i], "%dx%d:%4095s", &width, &height, path) != 3) return 2;
      std::vector<std::vector<double>> times(players.size());
      for (int run = 0; run < runs; ++run) {
        for (size_t p = 0; p < players.size(); ++p) {
          double ms = -1;
          for (int attempt = 0; attempt < 5 && ms < 0; ++attempt) {
            ms = TimeOneDrop(players[p], server.DisplayName(), (work / "player.log").string(),
                             path, width, height);
          }
          if (ms < 0) status = 1;
          else times[p].push_back(ms);
        }
      }
      for (size_t p = 0; p < players.size(); ++p) {
        std::vector<double>& sorted = times[p];
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty()) continue;
        std::printf("%s  %s  median %.1f ms  (min %.1f, max %.1f, %zu runs)\n",
                    std::filesystem::path(path).filename().c_str(), players[p].c_str(),
                    sorted[sorted.size() / 2], sorted.front(), sorted.back(), sorted.size());
      }
    }
  }
  std::filesystem::remove_all(work);
  return status;
}
