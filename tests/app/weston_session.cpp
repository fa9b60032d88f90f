/*
 * Runs a weston process of its own and talks to it in two ways. Window questions, keys and close
 * requests go through Command, which opens one connection to the control socket for each line.
 * Pictures come from running weston-screenshooter as a second child and loading the PNG it leaves
 * in the shots directory. The constructor returns once the socket has answered or an error text is
 * set, so callers check that first. Later failures come back as an empty optional, false or an
 * empty image.
 */
#include "tests/app/weston_session.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kelmira::testing {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened gives an empty text, so an error message can still be built without
// a log.
std::string Tail(const std::string& path, size_t bytes) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() <= bytes ? all : all.substr(all.size() - bytes);
}

RgbImage LoadPng(const std::string& path) {
  GError* failure = nullptr;
  GdkPixbuf* const png = gdk_pixbuf_new_from_file(path.c_str(), &failure);
  if (failure != nullptr) g_error_free(failure);
  if (png == nullptr) return {};
  RgbImage image;
  image.width = gdk_pixbuf_get_width(png);
  image.height = gdk_pixbuf_get_height(png);
  const int channels = gdk_pixbuf_get_n_channels(png);
  const int stride = gdk_pixbuf_get_rowstride(png);
  const guchar* const pixels = gdk_pixbuf_get_pixels(png);
  image.pixels.reserve(size_t(image.width) * image.height * 3);
  for (int row = 0; row < image.height; ++row) {
    for (int column = 0; column < image.width; ++column) {
      // Rows are stride bytes apart, which may be more than width * channels. With 4 channels and
      // a stride of 4096, row 2, column 5 starts at 2 * 4096 + 5 * 4 = 8212. Only the first three
      // bytes are copied, which drops an alpha channel.
      const guchar* const p = pixels + size_t(row) * stride + size_t(column) * channels;
      image.pixels.insert(image.pixels.end(), p, p + 3);
    }
  }
  g_object_unref(png);
  return image;
}

}  // namespace

WestonSession::WestonSession(const std::string& module, const std::string& work_directory,
                             int width, int height, int scale)
    : work(work_directory) {
  runtime_directory = work + "/runtime";
  shots_directory = work + "/shots";
  control_socket = runtime_directory + "/kelmira-control";
  std::filesystem::create_directories(runtime_directory);
  std::filesystem::create_directories(shots_directory);
  chmod(runtime_directory.c_str(), 0700);  // Wayland refuses a runtime directory others can use
  const std::string log = work + "/weston.log";
  // No weston.ini: the defaults, whatever the machine's user has configured. --debug lets
  // weston-screenshooter take the output; no idle time, so the output never fades.
  if (!weston.Start({"weston", "--backend=headless-backend.so", "--use-pixman",
                     "--width=" + std::to_string(width), "--height=" + std::to_string(height),
                     "--scale=" + std::to_string(scale), "--socket=wayland-kelmira",
                     "--idle-time=0", "--no-config", "--debug", "--modules=" + module},
                    {"XDG_RUNTIME_DIR=" + runtime_directory,
                     "KELMIRA_WESTON_CONTROL=" + control_socket},
                    log)) {
    error = "weston cannot be started";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // "none" counts as an answer too: the loop waits for the module to reply, not for a window to
  // have the focus.
  while (!Command("focus")) {
    if (!weston.Running()) {
      // Status 127 is what a shell gives for a command it cannot find.
      error = weston.WaitForExit(0ms) == 127
                  ? "weston is not installed (scripts/setup installs it)"
                  : "weston ended at start-up:\n" + Tail(log, 2000);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error = "weston's control socket never answered:\n" + Tail(log, 2000);
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

WestonSession::~WestonSession() { weston.Terminate(5s); }

std::vector<std::string> WestonSession::ClientEnvironment() const {
  return {"XDG_RUNTIME_DIR=" + runtime_directory, "WAYLAND_DISPLAY=wayland-kelmira"};
}

// Sends one line and reads until the module closes the connection. A reply counts only if the
// stream ended properly and its last byte is a newline, so a timeout or a cut reply gives nothing.
// "none" is a reply like the others, left to the callers to interpret.
std::optional<std::string> WestonSession::Command(const std::string& line) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, control_socket.c_str(), sizeof address.sun_path - 1);
  // Bounds each read, so a weston that accepts but does not answer cannot hang the test.
  const timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::optional<std::string> reply;
  const std::string request = line + "\n";
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      write(fd, request.data(), request.size()) == ssize_t(request.size())) {
    std::string answer;
    char buffer[128];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, size_t(got));
    if (got == 0 && !answer.empty() && answer.back() == '\n') {
      answer.pop_back();
      reply = answer;
    }
  }
  close(fd);
  return reply;
}

std::optional<pid_t> WestonSession::Focus() {
  const auto reply = Command("focus");
  // "none" has to be caught before std::stol, which throws on text without a number.
  if (!reply || *reply == "none") return std::nullopt;
  return pid_t(std::stol(*reply));
}

std::optional<Rect> WestonSession::WindowGeometry(pid_t pid) {
  const auto reply = Command("geometry " + std::to_string(pid));
  Rect rect;
  // "none" needs no test of its own: reading the first number from it fails.
  if (!reply || !(std::istringstream(*reply) >> rect.x >> rect.y >> rect.width >> rect.height)) {
    return std::nullopt;
  }
  return rect;
}

bool WestonSession::TypeKeys(const std::vector<int>& codes) {
  bool typed = true;
  // &= does not short-circuit, so the releases are sent even after a failed press and no key is
  // left held down. For {56, 45} the lines are "key 56 1", "key 45 1", "key 45 0", "key 56 0".
  for (const int code : codes) typed &= Command("key " + std::to_string(code) + " 1") == "ok";
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
    typed &= Command("key " + std::to_string(*code) + " 0") == "ok";
  }
  return typed;
}

bool WestonSession::Close(pid_t pid) { return Command("close " + std::to_string(pid)) == "ok"; }

RgbImage WestonSession::Screenshot() {
  // The screenshooter writes wayland-screenshot-TIME.png into its working directory.
  std::error_code ignored;
  // Old shots must go first, since the loop at the end takes whichever PNG it meets.
  for (const auto& entry : std::filesystem::directory_iterator(shots_directory, ignored)) {
    std::filesystem::remove(entry.path(), ignored);
  }
  ChildProcess shooter;
  // The directory is passed as $0, so the shell does not parse its characters as script. exec puts
  // the screenshooter in the shell's place, so the status waited for is its own.
  if (!shooter.Start({"sh", "-c", "cd \"$0\" && exec weston-screenshooter", shots_directory},
                     ClientEnvironment(), work + "/screenshooter.log") ||
      shooter.WaitForExit(30s) != 0) {
    return {};
  }
  for (const auto& entry : std::filesystem::directory_iterator(shots_directory, ignored)) {
    if (entry.path().extension() == ".png") return LoadPng(entry.path().string());
  }
  return {};
}

RgbImage Crop(const RgbImage& image, const Rect& rect) {
  const int left = std::clamp(rect.x, 0, image.width);
  const int top = std::clamp(rect.y, 0, image.height);
  // Using left as the lower bound keeps the width from going negative. In an image 1024 wide, x
  // 900 with width 352 gives 900 to 1024, so 124 columns; a rectangle wholly outside gives an
  // empty part.
  const int right = std::clamp(rect.x + rect.width, left, image.width);
  const int bottom = std::clamp(rect.y + rect.height, top, image.height);
  RgbImage part{right - left, bottom - top, {}};
  for (int row = top; row < bottom; ++row) {
    const auto start = image.pixels.begin() + (size_t(row) * image.width + left) * 3;
    part.pixels.insert(part.pixels.end(), start, start + size_t(right - left) * 3);
  }
  return part;
}

}  // namespace kelmira::testing
