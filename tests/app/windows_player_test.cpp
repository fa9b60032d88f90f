// The Windows player (kelmira.exe) from outside, under Wine in a private X server: its
// window as Windows sees it (class, title, client area: window_probe.exe), real XDND drops
// (a Wine window is an XDND target and gets them as WM_DROPFILES), the pictures on screen,
// the Japanese menu label, and the ways it ends. Run by scripts/test-windows, which names
// the Windows build's binaries and the Wine prefix in KELMIRA_WINDOWS_BIN and WINEPREFIX.
// GoogleTest before Xlib, whose macros (None, Bool) would break its templates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/app/child_process.h"
#include "tests/app/clip_reference.h"
#include "tests/app/stall_injector.h"
#include "tests/app/x_session.h"
#include "tests/app/xdnd_drop.h"

#include <X11/keysym.h>

namespace kelmira::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto WindowTimeout = 60s;
constexpr auto PictureTimeout = 90s;
constexpr auto ExitTimeout = 10s;
constexpr double MatchingPsnr = 30.0;  // luma, against ffmpeg's decoding
constexpr char MenuLabel[] = "アプリケーションの終了(&X)";

struct Clip {
  const char* name;
  int width;
  int height;
};

constexpr Clip Mpeg3s{"ibp_352x240.mpg", 352, 240};
constexpr Clip Mpeg10s{"ibp_352x240_25fps_10s.mpg", 352, 240};
constexpr Clip TheoraVorbis{"theora_vorbis_320x240.ogg", 320, 240};
constexpr Clip Pal{"pal_720x576.mpg", 720, 576};

void PrintTo(const Clip& clip, std::ostream* out) { *out << clip.name; }

std::string ClipPath(const Clip& clip) { return std::string(KELMIRA_CLIPS_DIR) + "/" + clip.name; }

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The luma plane of the last picture of `clip` as ffmpeg decodes it (used as a black box);
// empty when ffmpeg fails.
std::vector<uint8_t> LastPictureLuma(const Clip& clip) {
  // yuv420p, not gray: ffmpeg widens gray to the full range.
  const std::string command = "ffmpeg -nostdin -v error -threads 1 -i '" + ClipPath(clip) +
                              "' -f rawvideo -pix_fmt yuv420p -";
  std::vector<uint8_t> all;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return all;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) all.insert(all.end(), chunk, chunk + n);
  const size_t luma = size_t(clip.width) * clip.height;
  const size_t picture = luma + 2 * (size_t(clip.width / 2) * (clip.height / 2));
  if (pclose(pipe) != 0 || all.size() < picture || all.size() % picture != 0) return {};
  const auto last = all.end() - static_cast<std::ptrdiff_t>(picture);
  return std::vector<uint8_t>(last, last + static_cast<std::ptrdiff_t>(luma));
}

// Luma PSNR of a screenshot against a luma plane of its size. Wine's DirectDraw converts
// YV12 to RGB without widening the studio range, so the BT.601 weights give back Y itself.
double LumaPsnr(const RgbImage& shot, const std::vector<uint8_t>& luma) {
  if (size_t(shot.width) * shot.height != luma.size() || luma.empty()) return 0;
  double squared = 0;
  for (size_t i = 0; i < luma.size(); ++i) {
    const uint8_t* p = &shot.pixels[i * 3];
    const double y = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    squared += (y - luma[i]) * (y - luma[i]);
  }
  const double mse = squared / double(luma.size());
  return mse <= 1e-12 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The player's window as window_probe.exe reports it.
struct ProbedWindow {
  bool found = false;
  std::string class_name;
  std::string title;
  Rect client;
  Rect menu_bar;
};

class WindowsPlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work = std::filesystem::temp_directory_path() /
           ("kelmira-windows-app-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    server = std::make_unique<PrivateXServer>(1280, 1024, (work / "xvfb.log").string());
  }

  static void TearDownTestSuite() {
    server.reset();
    references.clear();
    std::error_code error;
    std::filesystem::remove_all(work, error);
  }

  void SetUp() override {
    bin = Environment("KELMIRA_WINDOWS_BIN");
    ASSERT_FALSE(bin.empty()) << "KELMIRA_WINDOWS_BIN names no Windows build (run scripts/test-windows)";
    ASSERT_FALSE(Environment("WINEPREFIX").empty()) << "no WINEPREFIX";
    ASSERT_FALSE(server->DisplayName().empty()) << "Xvfb did not start";
    x = std::make_unique<XSession>(server->DisplayName());
    ASSERT_TRUE(x->Connected());
    log_path = (work / "player.log").string();
    ASSERT_TRUE(player.Start({"wine", bin + "/kelmira.exe"}, WineEnvironment(), log_path));
    window = x->FindTopLevel(player.Pid(), WindowTimeout);
    ASSERT_NE(window, None) << "no window";
    ASSERT_TRUE(WaitFor([&] { return Probe().client.width == 640; }, WindowTimeout));
  }

  void TearDown() override { player.Kill(); }

  std::vector<std::string> WineEnvironment() const {
    return {"DISPLAY=" + server->DisplayName(), "WINEDEBUG=-all"};
  }

  // Runs window_probe.exe with `arguments` and returns what it printed.
  std::string RunProbe(const std::string& arguments) {
    const std::string command = "DISPLAY=" + server->DisplayName() + " WINEDEBUG=-all wine '" + bin +
                                "/window_probe.exe' " + arguments + " 2>/dev/null";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
    return out;
  }

  ProbedWindow Probe() {
    ProbedWindow probed;
    std::istringstream in(RunProbe("find"));
    in >> probed.class_name >> probed.title >> probed.client.x >> probed.client.y >>
        probed.client.width >> probed.client.height >> probed.menu_bar.x >> probed.menu_bar.y >>
        probed.menu_bar.width >> probed.menu_bar.height;
    probed.found = !in.fail();
    return probed;
  }

  Rect ClientRect() { return Probe().client; }

  DropOutcome Drop(const std::vector<std::string>& paths) {
    std::vector<std::string> uris;
    for (const std::string& path : paths) uris.push_back(FileUri(path));
    const Rect area = ClientRect();
    return DropUris(x->Raw(), window, area.x + area.width / 2, area.y + area.height / 2, uris,
                    WindowTimeout);
  }

  void DropAndExpectSize(const std::vector<std::string>& paths, int width, int height) {
    const DropOutcome outcome = Drop(paths);
    ASSERT_TRUE(outcome.aware);
    ASSERT_TRUE(outcome.accepted);
    ASSERT_TRUE(outcome.finished);
    ASSERT_TRUE(WaitFor(
        [&] {
          const Rect now = ClientRect();
          return now.width == width && now.height == height;
        },
        WindowTimeout))
        << "client area stays " << ClientRect().width << " x " << ClientRect().height;
  }

  static const std::vector<uint8_t>& LastLuma(const Clip& clip) {
    auto& luma = references[clip.name];
    if (luma.empty()) luma = LastPictureLuma(clip);
    return luma;
  }

  // Polls the client area until it shows the clip's last picture; the luma PSNR of the
  // last screenshot.
  double WaitForLastPicture(const Clip& clip) {
    const std::vector<uint8_t>& expected = LastLuma(clip);
    const Rect area = ClientRect();
    double psnr = 0;
    RgbImage shot;
    WaitFor(
        [&] {
          shot = x->Capture(area);
          psnr = LumaPsnr(shot, expected);
          return psnr >= MatchingPsnr;
        },
        PictureTimeout);
    if (psnr < MatchingPsnr) WritePpm(shot, (work / "mismatch.ppm").string());
    return psnr;
  }

  // The menu bar of a window like the player's whose single item is `label`, drawn by Wine
  // in window_probe.exe below the player.
  RgbImage ReferenceMenuBar(const std::string& label) {
    ChildProcess reference;
    const std::string log = (work / "menu_reference.log").string();
    std::filesystem::remove(log);
    EXPECT_TRUE(reference.Start({"wine", bin + "/window_probe.exe", "menu", "0", "560", label},
                                WineEnvironment(), log));
    Rect bar;
    const bool shown = WaitFor(
        [&] {
          std::ifstream in(log);
          in >> bar.x >> bar.y >> bar.width >> bar.height;
          return !in.fail();
        },
        WindowTimeout);
    EXPECT_TRUE(shown) << "the reference window did not show";
    RgbImage image;
    RgbImage previous;
    // Drawn once it holds still.
    WaitFor(
        [&] {
          previous = image;
          image = x->Capture(bar);
          return !previous.pixels.empty() && Psnr(previous, image) >= 99;
        },
        WindowTimeout);
    reference.Kill();
    return image;
  }

  static inline std::filesystem::path work;
  static inline std::unique_ptr<PrivateXServer> server;
  static inline std::map<std::string, std::vector<uint8_t>> references;

  std::string bin;
  std::unique_ptr<XSession> x;
  ChildProcess player;
  std::string log_path;
  Window window = None;
};

TEST_F(WindowsPlayerTest, StartsWithItsTitleClassMenuAndA640By480ClientArea) {
  const ProbedWindow probed = Probe();
  ASSERT_TRUE(probed.found);
  EXPECT_EQ(probed.class_name, "KELMIRA");
  EXPECT_EQ(probed.title, "kelmira");
  EXPECT_EQ(probed.client.width, 640);
  EXPECT_EQ(probed.client.height, 480);

  // The menu bar is, pixel for pixel, one whose single item reads "アプリケーションの終了(&X)"
  // (its Japanese text drawn, not boxes), and the comparison tells labels apart.
  const RgbImage expected = ReferenceMenuBar(MenuLabel);
  double psnr = 0;
  WaitFor(
      [&] {
        psnr = Psnr(x->Capture(probed.menu_bar), expected);
        return psnr >= 99;
      },
      10s);
  EXPECT_GE(psnr, 99) << "the menu bar differs from one with the expected label";
  const RgbImage other = ReferenceMenuBar("アプリケーションの開始(&X)");
  EXPECT_LT(Psnr(other, expected), 99) << "the comparison cannot tell labels apart";
}

class WindowsPlayerPlaysClipTest : public WindowsPlayerTest,
                                   public ::testing::WithParamInterface<Clip> {};

// The client area takes the video's size, its top-left corner stays where it was, and the
// screen ends on the clip's last picture.
TEST_P(WindowsPlayerPlaysClipTest, ResizesToTheVideoAndEndsOnItsLastPicture) {
  const Clip clip = GetParam();
  ASSERT_FALSE(LastLuma(clip).empty()) << "ffmpeg could not decode " << clip.name;
  const Rect before = ClientRect();
  DropAndExpectSize({ClipPath(clip)}, clip.width, clip.height);
  const Rect after = ClientRect();
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
  EXPECT_GE(WaitForLastPicture(clip), MatchingPsnr);
}

INSTANTIATE_TEST_SUITE_P(Clips, WindowsPlayerPlaysClipTest,
                         ::testing::Values(Mpeg3s, TheoraVorbis, Pal),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// A name outside every ANSI code page reaches CreateFileW whole through DragQueryFileW.
TEST_F(WindowsPlayerTest, FileWithAJapaneseNamePlays) {
  ASSERT_FALSE(LastLuma(Mpeg3s).empty());
  const std::filesystem::path copy = work / "日本語の名前 動画.mpg";
  std::filesystem::copy_file(ClipPath(Mpeg3s), copy, std::filesystem::copy_options::overwrite_existing);
  DropAndExpectSize({copy.string()}, Mpeg3s.width, Mpeg3s.height);
  EXPECT_GE(WaitForLastPicture(Mpeg3s), MatchingPsnr);
}

// Of a drop of three files only the first is opened.
TEST_F(WindowsPlayerTest, DropOfThreeFilesPlaysOnlyTheFirst) {
  ASSERT_FALSE(LastLuma(Mpeg3s).empty());
  DropAndExpectSize({ClipPath(Mpeg3s), ClipPath(Pal), ClipPath(TheoraVorbis)}, Mpeg3s.width, Mpeg3s.height);
  EXPECT_GE(WaitForLastPicture(Mpeg3s), MatchingPsnr);
}

// An unplayable drop stops the clip and leaves the window's size as it was.
TEST_F(WindowsPlayerTest, UnplayableDropKeepsTheSize) {
  DropAndExpectSize({ClipPath(TheoraVorbis)}, TheoraVorbis.width, TheoraVorbis.height);
  const std::vector<std::string> uris{FileUri(std::string(KELMIRA_CLIPS_DIR) + "/README.md")};
  const Rect area = ClientRect();
  const DropOutcome outcome = DropUris(x->Raw(), window, area.x + area.width / 2,
                                       area.y + area.height / 2, uris, WindowTimeout);
  EXPECT_TRUE(outcome.finished);
  std::this_thread::sleep_for(2s);  // a resize would have come by now
  const Rect now = ClientRect();
  EXPECT_EQ(now.width, TheoraVorbis.width);
  EXPECT_EQ(now.height, TheoraVorbis.height);
  EXPECT_TRUE(player.Running());
}

// The picture follows the window: after a move the last picture shows at the client area's
// new place (placed again by the move or by the repaint that Wine sends with it).
TEST_F(WindowsPlayerTest, PictureFollowsTheWindow) {
  ASSERT_FALSE(LastLuma(Mpeg3s).empty());
  DropAndExpectSize({ClipPath(Mpeg3s)}, Mpeg3s.width, Mpeg3s.height);
  ASSERT_GE(WaitForLastPicture(Mpeg3s), MatchingPsnr);
  const Rect before = ClientRect();
  RunProbe("move 300 200");
  ASSERT_TRUE(WaitFor([&] { return ClientRect().x != before.x; }, WindowTimeout));
  EXPECT_GE(WaitForLastPicture(Mpeg3s), MatchingPsnr);
}

// Alt+? and Alt+/ are consumed by the accelerators and change nothing.
TEST_F(WindowsPlayerTest, AltQuestionAndAltSlashChangeNothing) {
  ASSERT_FALSE(LastLuma(Mpeg3s).empty());
  DropAndExpectSize({ClipPath(Mpeg3s)}, Mpeg3s.width, Mpeg3s.height);
  ASSERT_GE(WaitForLastPicture(Mpeg3s), MatchingPsnr);
  const ProbedWindow before = Probe();
  x->MovePointer(before.client.x + before.client.width / 2, before.client.y + before.client.height / 2);
  std::this_thread::sleep_for(300ms);
  x->TypeKey(XK_slash, {XK_Alt_L, XK_Shift_L});  // "?" on this keyboard
  x->TypeKey(XK_slash, {XK_Alt_L});
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(player.Running());
  const ProbedWindow after = Probe();
  EXPECT_EQ(after.client, before.client);
  EXPECT_GE(WaitForLastPicture(Mpeg3s), MatchingPsnr);
}

enum class Ending { MenuClick, MenuMnemonic };

class WindowsPlayerEndsTest : public WindowsPlayerTest, public ::testing::WithParamInterface<Ending> {};

// Each way of ending, while a clip still has seconds to play: the process ends promptly
// with exit code 0.
TEST_P(WindowsPlayerEndsTest, EndsWithExitCodeZeroWhilePlaying) {
  DropAndExpectSize({ClipPath(Mpeg10s)}, Mpeg10s.width, Mpeg10s.height);
  const ProbedWindow probed = Probe();
  std::this_thread::sleep_for(500ms);
  switch (GetParam()) {
    case Ending::MenuClick:
      x->Click(probed.menu_bar.x + 30, probed.menu_bar.y + probed.menu_bar.height / 2);
      break;
    case Ending::MenuMnemonic:
      x->MovePointer(probed.client.x + probed.client.width / 2, probed.client.y + probed.client.height / 2);
      std::this_thread::sleep_for(200ms);
      x->TypeKey(XK_x, {XK_Alt_L});
      break;
  }
  EXPECT_EQ(player.WaitForExit(ExitTimeout), 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, WindowsPlayerEndsTest,
                         ::testing::Values(Ending::MenuClick, Ending::MenuMnemonic),
                         [](const auto& info) {
                           return std::string(info.param == Ending::MenuClick ? "MenuClick"
                                                                               : "MenuMnemonic");
                         });

// Reads that stall, served by the FUSE file system, which Wine reads through its Z: drive
// like any other directory. The LD_PRELOAD read shim, the fallback of the Linux player's
// tests, cannot stand in here: it is built for this 64-bit host and is not loaded into
// Wine's 32-bit processes, so where no FUSE file system can be mounted these cases skip.
class WindowsStalledReadTest : public WindowsPlayerTest {
 protected:
  void SetUp() override {
    stalls = std::make_unique<StallInjector>(work);
    std::cout << "stall injector: " << stalls->Kind() << std::endl;
    if (!stalls->UsesFuse()) {
      GTEST_SKIP() << "no FUSE file system can be mounted here, and the LD_PRELOAD read shim "
                      "does not reach the 32-bit Windows program under Wine";
    }
    WindowsPlayerTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(x->Ping(window, 5s).has_value()) << "the window never answers a ping";
  }

  void TearDown() override {
    WindowsPlayerTest::TearDown();
    stalls.reset();
  }

  void WaitForTheStall() {
    ASSERT_TRUE(WaitFor([&] { return stalls->StallBegun(log_path); }, WindowTimeout))
        << "no read stalled";
  }

  void ExpectPingsAnswered() {
    for (int i = 0; i < 3; ++i) {
      const auto answer = x->Ping(window, 2s);
      ASSERT_TRUE(answer.has_value()) << "ping " << i << " unanswered";
      EXPECT_LE(answer->count(), 100) << "ping " << i;
      std::this_thread::sleep_for(300ms);
    }
  }

  void PressAltX() {
    const ProbedWindow probed = Probe();
    x->MovePointer(probed.client.x + probed.client.width / 2,
                   probed.client.y + probed.client.height / 2);
    std::this_thread::sleep_for(200ms);
    x->TypeKey(XK_x, {XK_Alt_L});
  }

  static constexpr long StallMs = 10000;
  static constexpr long long DecodingOffset = 300000;  // met by the decode thread, ~3 s in
  std::unique_ptr<StallInjector> stalls;
};

TEST_F(WindowsStalledReadTest, WindowAnswersWhileTheFirstReadOfADropStalls) {
  const std::string stalled = stalls->Add(ClipPath(Pal), StalledName("pal", 0, StallMs, "mpg"));
  EXPECT_TRUE(Drop({stalled}).finished);
  WaitForTheStall();
  if (HasFatalFailure()) return;
  ExpectPingsAnswered();
  EXPECT_EQ(ClientRect().width, 640);
}

TEST_F(WindowsStalledReadTest, SecondDropDuringAStalledOpenPlaysOnlyTheSecondFile) {
  ASSERT_FALSE(LastLuma(Mpeg3s).empty());
  const auto dropped = Clock::now();
  const std::string stalled = stalls->Add(ClipPath(Pal), StalledName("pal", 0, StallMs, "mpg"));
  EXPECT_TRUE(Drop({stalled}).finished);
  WaitForTheStall();
  if (HasFatalFailure()) return;
  DropAndExpectSize({ClipPath(Mpeg3s)}, Mpeg3s.width, Mpeg3s.height);
  ExpectPingsAnswered();
  EXPECT_GE(WaitForLastPicture(Mpeg3s), MatchingPsnr);
  // Once the stalled read has returned, the first file's open ends, unseen.
  std::this_thread::sleep_until(dropped + StallMs * 1ms + 2s);
  const Rect now = ClientRect();
  EXPECT_EQ(now.width, Mpeg3s.width);
  EXPECT_EQ(now.height, Mpeg3s.height);
  EXPECT_GE(WaitForLastPicture(Mpeg3s), MatchingPsnr);
  EXPECT_TRUE(player.Running());
}

enum class Stalled { FirstRead, DecodeThreadRead };

class WindowsStalledReadEndTest : public WindowsStalledReadTest,
                                  public ::testing::WithParamInterface<Stalled> {};

TEST_P(WindowsStalledReadEndTest, ClosingExitsAtOnceWithCodeZero) {
  if (GetParam() == Stalled::FirstRead) {
    const std::string stalled =
        stalls->Add(ClipPath(Pal), StalledName("pal", 0, StallMs, "mpg"));
    EXPECT_TRUE(Drop({stalled}).finished);
  } else {
    const std::string stalled =
        stalls->Add(ClipPath(Mpeg10s), StalledName("mpeg", DecodingOffset, StallMs, "mpg"));
    DropAndExpectSize({stalled}, Mpeg10s.width, Mpeg10s.height);
  }
  WaitForTheStall();
  if (HasFatalFailure()) return;
  PressAltX();
  const auto asked = Clock::now();
  const std::optional<int> code = player.WaitForExit(ExitTimeout + StallMs * 1ms);
  const auto took = Clock::now() - asked;
  EXPECT_EQ(code, 0);
  EXPECT_LE(took, 1500ms) << "took "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                          << " ms";
}

INSTANTIATE_TEST_SUITE_P(Reads, WindowsStalledReadEndTest,
                         ::testing::Values(Stalled::FirstRead, Stalled::DecodeThreadRead),
                         [](const auto& info) {
                           return std::string(info.param == Stalled::FirstRead
                                                  ? "FirstRead"
                                                  : "DecodeThreadRead");
                         });

}  // namespace
}  // namespace kelmira::testing
