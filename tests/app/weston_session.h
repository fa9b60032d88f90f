// A private weston for the Wayland end-to-end test: the headless back-end with the pixman
// renderer in a runtime directory of its own, with the test's control module
// (weston_control.c) for a keyboard, window geometry and closing, and weston's screenshooter
// for what the output shows.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/app/child_process.h"
#include "tests/app/x_session.h"

namespace kelmira::testing {

class WestonSession {
 public:
  // Starts weston with an output of width × height logical pixels at `scale` and waits
  // until its control socket answers; Error() says why when that failed. `module` is the
  // control module's path, `work` a directory for the runtime directory and the logs.
  WestonSession(const std::string& module, const std::string& work, int width, int height,
                int scale);
  ~WestonSession();  // ends weston
  WestonSession(const WestonSession&) = delete;
  WestonSession& operator=(const WestonSession&) = delete;

  bool Started() const { return error.empty(); }
  const std::string& Error() const { return error; }
  // What a Wayland client needs in its environment to use this compositor.
  std::vector<std::string> ClientEnvironment() const;

  // The pid of the client whose window has the keyboard focus.
  std::optional<pid_t> Focus();
  // The window geometry of `pid`'s toplevel in logical pixels; nothing while it has none.
  std::optional<Rect> WindowGeometry(pid_t pid);
  // Presses the Linux key codes in order and releases them in reverse order.
  bool TypeKeys(const std::vector<int>& codes);
  // Asks `pid`'s toplevel to close, as a compositor's close button does.
  bool Close(pid_t pid);
  // The whole output in device pixels, taken by weston-screenshooter; empty on failure.
  RgbImage Screenshot();

 private:
  std::optional<std::string> Command(const std::string& line);

  std::string error;
  std::string runtime_directory;
  std::string control_socket;
  std::string shots_directory;
  std::string work;
  ChildProcess weston;
};

// The `rect` part of `image`, clipped to it.
RgbImage Crop(const RgbImage& image, const Rect& rect);

}  // namespace kelmira::testing
