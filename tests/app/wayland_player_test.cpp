// The GTK player as a Wayland client, in a private headless weston: `kelmira FILE` takes the
// video's size, plays to the last picture, which the compositor's own screenshot shows in
// the client area, and ends with exit code 0 through the window's close and through Alt+X.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/app/child_process.h"
#include "tests/app/clip_reference.h"
#include "tests/app/weston_session.h"

namespace kelmira::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// PictureTimeout covers the whole playback as well as the screenshots, because the shot is
// compared with the last picture and not with the first.
constexpr auto WindowTimeout = 60s;
constexpr auto PictureTimeout = 90s;
constexpr auto ExitTimeout = 10s;
constexpr double MatchingPsnr = 30.0;
// Linux input key codes, which the compositor's seat takes.
constexpr int KeyLeftAlt = 56;
constexpr int KeyX = 45;

constexpr const char* ClipName = "ibp_352x240.mpg";
constexpr int ClipWidth = 352;
constexpr int ClipHeight = 240;

// How a case asks the player to end: through the compositor's close request, or through keys typed
// on its seat.
enum class Ending { WindowClose, AltX };

struct Case {
  const char* name;
  int scale;  // the output's scale factor
  Ending ending;
};

// googletest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Tries the condition before looking at the clock, so it runs at least once. The timeout only
// stops new tries: a condition that blocks, such as one taking a screenshot, can return after the
// deadline.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class WaylandPlayerTest : public ::testing::TestWithParam<Case> {
 protected:
  // A skip here leaves out the test body, but googletest still calls TearDown, which therefore has
  // to cope with a null weston and a player that was not started.
  void SetUp() override {
    work = std::filesystem::temp_directory_path() /
           ("kelmira-wayland-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    if (std::string(KELMIRA_WESTON_MODULE).empty()) {
      GTEST_SKIP() << "the test's weston module was not built: libweston-10-dev was missing "
                      "when CMake ran (scripts/setup installs it)";
    }
    weston = std::make_unique<WestonSession>(KELMIRA_WESTON_MODULE, work.string(), 1024, 768,
                                             GetParam().scale);
    if (!weston->Started()) GTEST_SKIP() << "weston cannot start here: " << weston->Error();
  }

  // The order matters: the player goes before its compositor, and weston ends before the directory
  // with its socket and log is removed. The error_code overload keeps a failed removal from
  // throwing.
  void TearDown() override {
    player.Kill();
    weston.reset();
    std::error_code error;
    std::filesystem::remove_all(work, error);
  }

  std::string Log() {
    std::ifstream in(log_path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path work;
  std::unique_ptr<WestonSession> weston;
  ChildProcess player;
  std::string log_path;
};

TEST_P(WaylandPlayerTest, PlaysTheFileToItsLastPictureAndEndsWithExitCodeZero) {
  const Case c = GetParam();
  const std::string clip = std::string(KELMIRA_CLIPS_DIR) + "/" + ClipName;
  const std::vector<RgbImage> pictures =
      DecodeClipToRgb(clip, ClipWidth, ClipHeight, work.string(), c.scale);
  ASSERT_FALSE(pictures.empty()) << "ffmpeg could not decode " << clip;

  log_path = (work / "player.log").string();
  std::vector<std::string> environment = weston->ClientEnvironment();
  // Without GDK_BACKEND, GTK could pick X11 where a display is set. NO_AT_BRIDGE keeps the
  // accessibility bridge out of the run.
  environment.insert(environment.end(), {"GDK_BACKEND=wayland", "NO_AT_BRIDGE=1"});
  ASSERT_TRUE(player.Start({KELMIRA_PLAYER, clip}, environment, log_path));

  // The window takes the keyboard focus and the video's width; the client area is its
  // bottom ClipHeight rows (logical pixels), under the title bar and the menu bar.
  std::optional<Rect> window;
  ASSERT_TRUE(WaitFor(
      [&] {
        window = weston->WindowGeometry(player.Pid());
        return window && window->width == ClipWidth && window->height > ClipHeight &&
               weston->Focus() == player.Pid();
      },
      WindowTimeout))
      << "no focused window " << ClipWidth << " wide; " << Log();
  // Logical to device pixels. At scale 2, a window at (100, 50) of 352 x 300 gives x 200, y (50 +
  // 300 - 240) * 2 = 220, and 704 x 480.
  const Rect area{window->x * c.scale, (window->y + window->height - ClipHeight) * c.scale,
                  ClipWidth * c.scale, ClipHeight * c.scale};

  double psnr = 0;
  RgbImage shot;
  // The result is dropped because shot and psnr keep the values of the last try, which the checks
  // below judge and report.
  WaitFor(
      [&] {
        shot = Crop(weston->Screenshot(), area);
        psnr = Psnr(shot, pictures.back());
        return psnr >= MatchingPsnr;
      },
      PictureTimeout);
  std::printf("PSNR of the client area (%d x %d device pixels) on weston's screenshot against "
              "ffmpeg's last picture: %.2f dB\n",
              area.width, area.height, psnr);
  // Written outside the work directory, which TearDown deletes.
  if (psnr < MatchingPsnr) WritePpm(shot, "/tmp/kelmira-wayland-mismatch.ppm");
  EXPECT_GE(psnr, MatchingPsnr) << "the shot is " << shot.width << " x " << shot.height;
  // A player that had already ended by itself would otherwise pass the exit code check without
  // being asked to close.
  ASSERT_TRUE(player.Running());

  const auto asked = Clock::now();
  switch (c.ending) {
    case Ending::WindowClose:
      ASSERT_TRUE(weston->Close(player.Pid()));
      break;
    case Ending::AltX:
      ASSERT_TRUE(weston->TypeKeys({KeyLeftAlt, KeyX}));
      break;
  }
  // The wait allows 10 s but the next check only 5 s, so an exit with code 0 after 7 s is reported
  // as slow, not as missing.
  EXPECT_EQ(player.WaitForExit(ExitTimeout), 0);
  EXPECT_LT(Clock::now() - asked, 5s);
  // GLib logs failed precondition checks as CRITICAL without ending the program, so the exit code
  // alone would not show them.
  EXPECT_EQ(Log().find("CRITICAL"), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Cases, WaylandPlayerTest,
                         ::testing::Values(Case{"Scale1WindowClose", 1, Ending::WindowClose},
                                           Case{"Scale1AltX", 1, Ending::AltX},
                                           Case{"Scale2AltX", 2, Ending::AltX}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmira::testing
