// The Windows player (kelmira.exe) from outside, under Wine in a private X server: its
// window as Windows sees it (class, title, client area: window_probe.exe), real XDND drops
// (a Wine window is an XDND target and gets them as WM_DROPFILES), the pictures on screen,
// the Japanese menu label, and the ways it ends. Run by scripts/test-windows, which names
// the Windows build's binaries and the Wine prefix in KELMIRA_WINDOWS_BIN and WINEPREFIX.
// GoogleTest before Xlib, whose macros (None, Bool) would break its templates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <tuple>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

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
constexpr double MatchingPsnr = 40.0;  // RGB, against ffmpeg's decoding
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
constexpr Clip TheoraOddWidth{"theora_426x240.ogg", 426, 240};

void PrintTo(const Clip& clip, std::ostream* out) { *out << clip.name; }

// How the player's DirectDraw behaves in a run: Wine's own, Wine's with its GDI renderer
// (which hands out YV12 surfaces without their chroma planes), or the test's ddraw.dll
// stand-in refusing a YV12 step. `reported` must appear in the player's Wine log: the
// proof that the variant was in effect (and, for a refusal, that the player said so).
struct Display {
  const char* name;
  std::vector<std::string> environment;
  bool stand_in;
  const char* reported;
};

void PrintTo(const Display& display, std::ostream* out) { *out << display.name; }

const Display WineDirectDraw{"WineDirectDraw", {}, false, nullptr};
const Display GdiRenderer{"GdiRenderer", {"WINE_D3D_CONFIG=renderer=gdi"}, false, "Disabling 3D support"};
const Display RefusesYv12Surfaces{"RefusesYv12Surfaces",
                                  {"WINEDLLOVERRIDES=ddraw=n,b", "KELMIRA_DDRAW_REFUSES=yv12-surfaces"},
                                  true,
                                  "kelmira: DirectDraw refused the YV12 overlay creation"};
const Display RefusesYv12Blits{"RefusesYv12Blits",
                               {"WINEDLLOVERRIDES=ddraw=n,b", "KELMIRA_DDRAW_REFUSES=yv12-blits"}, true,
                               "ddraw stand-in: loaded"};

std::string ClipPath(const Clip& clip) { return std::string(KELMIRA_CLIPS_DIR) + "/" + clip.name; }

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The screen's depth (bits a pixel) for this run: scripts/test-windows runs the picture
// tests at 24 and at 16 bits.
int ScreenDepth() {
  const std::string depth = Environment("KELMIRA_SCREEN_DEPTH");
  return depth.empty() ? 24 : std::stoi(depth);
}

// `image` as a screen of `depth` shows it: at 16 bits each channel rounded to 5, 6 and 5
// bits, then widened as XSession::Capture widens them.
RgbImage AsOnScreen(RgbImage image, int depth) {
  if (depth != 16) return image;
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const int top = i % 3 == 1 ? 63 : 31;
    const int narrowed = (image.pixels[i] * top + 127) / 255;
    image.pixels[i] = static_cast<uint8_t>(narrowed * 255 / top);
  }
  return image;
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
  bool maximised = false;
};

class WindowsPlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work = std::filesystem::temp_directory_path() /
           ("kelmira-windows-app-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    server = std::make_unique<PrivateXServer>(1280, 1024, (work / "xvfb.log").string(), ScreenDepth());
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
    if (StartsWithoutAFile()) {
      ASSERT_NO_FATAL_FAILURE(StartPlayer(WineDirectDraw, {}));
    }
  }

  void TearDown() override { player.Kill(); }

  // Whether SetUp starts the player with no file, on Wine's DirectDraw.
  virtual bool StartsWithoutAFile() const { return true; }

  // Starts kelmira.exe with `arguments` on `display` and waits for its window (at 640 × 480
  // when no file is named).
  void StartPlayer(const Display& display, const std::vector<std::string>& arguments) {
    std::string exe = bin + "/kelmira.exe";
    if (display.stand_in) {
      // Wine takes a native ddraw.dll from the program's own directory.
      const std::filesystem::path directory = work / "stand-in";
      std::filesystem::create_directories(directory);
      const auto overwrite = std::filesystem::copy_options::overwrite_existing;
      std::filesystem::copy_file(exe, directory / "kelmira.exe", overwrite);
      std::filesystem::copy_file(bin + "/ddraw_stand_in/ddraw.dll", directory / "ddraw.dll", overwrite);
      exe = (directory / "kelmira.exe").string();
    }
    std::vector<std::string> command{"wine", exe};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = WineEnvironment();
    // The player's debug output and Wine's diagnostics, for Reported().
    environment.back() = "WINEDEBUG=-all,+debugstr,err+winediag";
    environment.insert(environment.end(), display.environment.begin(), display.environment.end());
    ASSERT_TRUE(player.Start(command, environment, log_path));
    window = x->FindTopLevel(player.Pid(), WindowTimeout);
    ASSERT_NE(window, None) << "no window";
    if (arguments.empty()) {
      ASSERT_TRUE(WaitFor([&] { return Probe().client.width == 640; }, WindowTimeout));
    }
  }

  // Whether the player's Wine log holds `text`.
  bool Reported(const std::string& text) const {
    std::ifstream in(log_path, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return log.find(text) != std::string::npos;
  }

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
    int zoomed = 0;
    in >> zoomed;
    probed.found = !in.fail();
    probed.maximised = zoomed != 0;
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

  // The clip's last picture as ffmpeg decodes it, as this run's screen shows it; empty
  // when ffmpeg fails.
  static const RgbImage& LastPicture(const Clip& clip) {
    RgbImage& picture = references[clip.name];
    if (picture.pixels.empty()) {
      const std::vector<RgbImage> all = DecodeClipToRgb(ClipPath(clip), clip.width, clip.height, work.string());
      if (!all.empty()) picture = AsOnScreen(all.back(), ScreenDepth());
    }
    return picture;
  }

  // Polls the client area until it shows the clip's last picture; the RGB PSNR of the
  // last screenshot.
  double WaitForLastPicture(const Clip& clip) {
    const RgbImage& expected = LastPicture(clip);
    const Rect area = ClientRect();
    double psnr = 0;
    RgbImage shot;
    WaitFor(
        [&] {
          shot = x->Capture(area);
          psnr = Psnr(shot, expected);
          return psnr >= MatchingPsnr;
        },
        PictureTimeout);
    if (psnr < MatchingPsnr) WritePpm(shot, (work / "mismatch.ppm").string());
    std::printf("[ picture  ] %s at %d bits: %.1f dB\n", clip.name, ScreenDepth(), psnr);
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
  static inline std::map<std::string, RgbImage> references;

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
                                   public ::testing::WithParamInterface<std::tuple<Clip, Display>> {
 protected:
  bool StartsWithoutAFile() const override { return false; }
};

// On every display, after a drop: the client area takes the video's size, its top-left
// corner stays where it was, and the screen ends on the clip's last picture, in the
// program's colours (RGB against ffmpeg's decoding).
TEST_P(WindowsPlayerPlaysClipTest, ResizesToTheVideoAndEndsOnItsLastPicture) {
  const auto& [clip, display] = GetParam();
  ASSERT_FALSE(LastPicture(clip).pixels.empty()) << "ffmpeg could not decode " << clip.name;
  ASSERT_NO_FATAL_FAILURE(StartPlayer(display, {}));
  const Rect before = ClientRect();
  DropAndExpectSize({ClipPath(clip)}, clip.width, clip.height);
  const Rect after = ClientRect();
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
  EXPECT_GE(WaitForLastPicture(clip), MatchingPsnr);
  EXPECT_TRUE(player.Running());
  if (display.reported != nullptr) {
    EXPECT_TRUE(Reported(display.reported)) << "no \"" << display.reported << "\" in " << log_path;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, WindowsPlayerPlaysClipTest,
                         ::testing::Combine(::testing::Values(Mpeg3s, TheoraVorbis, TheoraOddWidth, Pal),
                                            ::testing::Values(WineDirectDraw, GdiRenderer, RefusesYv12Surfaces,
                                                              RefusesYv12Blits)),
                         [](const auto& info) {
                           std::string name = std::string(std::get<1>(info.param).name) + "_" +
                                              std::get<0>(info.param).name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

class WindowsPlayerCommandLineTest : public WindowsPlayerTest {
 protected:
  bool StartsWithoutAFile() const override { return false; }
};

// `kelmira.exe FILE` opens FILE as a drop does: the window takes its size and plays it,
// also when the name lies outside every ANSI code page.
TEST_F(WindowsPlayerCommandLineTest, PlaysTheFileItNamesAtItsSize) {
  ASSERT_FALSE(LastPicture(TheoraOddWidth).pixels.empty());
  const std::filesystem::path copy = work / "コマンドライン 動画.ogg";
  std::filesystem::copy_file(ClipPath(TheoraOddWidth), copy, std::filesystem::copy_options::overwrite_existing);
  ASSERT_NO_FATAL_FAILURE(StartPlayer(WineDirectDraw, {copy.string()}));
  ASSERT_TRUE(WaitFor(
      [&] {
        const Rect now = ClientRect();
        return now.width == TheoraOddWidth.width && now.height == TheoraOddWidth.height;
      },
      WindowTimeout))
      << "client area stays " << ClientRect().width << " x " << ClientRect().height;
  EXPECT_GE(WaitForLastPicture(TheoraOddWidth), MatchingPsnr);
}

// A drop onto a maximised window restores it, and the restored window takes the video's
// size.
TEST_F(WindowsPlayerTest, DropOntoAMaximisedWindowEndsRestoredAtTheVideosSize) {
  RunProbe("maximise");
  ASSERT_TRUE(WaitFor([&] { return Probe().maximised; }, WindowTimeout)) << "the window did not maximise";
  ASSERT_GT(ClientRect().width, 640);
  DropAndExpectSize({ClipPath(Mpeg3s)}, Mpeg3s.width, Mpeg3s.height);
  EXPECT_FALSE(Probe().maximised);
  EXPECT_GE(WaitForLastPicture(Mpeg3s), MatchingPsnr);
}

// A name outside every ANSI code page reaches CreateFileW whole through DragQueryFileW.
TEST_F(WindowsPlayerTest, FileWithAJapaneseNamePlays) {
  ASSERT_FALSE(LastPicture(Mpeg3s).pixels.empty());
  const std::filesystem::path copy = work / "日本語の名前 動画.mpg";
  std::filesystem::copy_file(ClipPath(Mpeg3s), copy, std::filesystem::copy_options::overwrite_existing);
  DropAndExpectSize({copy.string()}, Mpeg3s.width, Mpeg3s.height);
  EXPECT_GE(WaitForLastPicture(Mpeg3s), MatchingPsnr);
}

// Of a drop of three files only the first is opened.
TEST_F(WindowsPlayerTest, DropOfThreeFilesPlaysOnlyTheFirst) {
  ASSERT_FALSE(LastPicture(Mpeg3s).pixels.empty());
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
  ASSERT_FALSE(LastPicture(Mpeg3s).pixels.empty());
  DropAndExpectSize({ClipPath(Mpeg3s)}, Mpeg3s.width, Mpeg3s.height);
  ASSERT_GE(WaitForLastPicture(Mpeg3s), MatchingPsnr);
  const Rect before = ClientRect();
  RunProbe("move 300 200");
  ASSERT_TRUE(WaitFor([&] { return ClientRect().x != before.x; }, WindowTimeout));
  EXPECT_GE(WaitForLastPicture(Mpeg3s), MatchingPsnr);
}

// Alt+? and Alt+/ are consumed by the accelerators and change nothing.
TEST_F(WindowsPlayerTest, AltQuestionAndAltSlashChangeNothing) {
  ASSERT_FALSE(LastPicture(Mpeg3s).pixels.empty());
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

// What a PE executable's headers say: the Windows version it needs, its sections' names
// (long ones looked up in the COFF string table).
struct PeFacts {
  bool read = false;
  int os_major = 0, os_minor = 0, subsystem_major = 0, subsystem_minor = 0;
  std::vector<std::string> sections;
};

PeFacts ReadPe(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u16 = [&](size_t at) { return at + 2 <= file.size() ? uint8_t(file[at]) | uint8_t(file[at + 1]) << 8 : 0; };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  PeFacts facts;
  const size_t pe = u32(0x3C);
  if (file.size() < pe + 24 || file.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return facts;
  const size_t coff = pe + 4;
  const int section_count = u16(coff + 2);
  const size_t symbols = u32(coff + 8);
  const size_t strings = symbols + size_t(u32(coff + 12)) * 18;
  const size_t optional = coff + 20;
  if (u16(optional) != 0x10B) return facts;  // PE32
  facts.os_major = u16(optional + 40);
  facts.os_minor = u16(optional + 42);
  facts.subsystem_major = u16(optional + 48);
  facts.subsystem_minor = u16(optional + 50);
  const size_t table = optional + u16(coff + 16);
  for (int i = 0; i < section_count && table + 40 * (i + 1) <= file.size(); ++i) {
    std::string name = file.substr(table + 40 * i, 8);
    name = name.substr(0, name.find('\0'));
    if (name.size() > 1 && name[0] == '/' && symbols != 0) {
      const size_t at = strings + std::stoul(name.substr(1));
      if (at < file.size()) name = file.c_str() + at;
    }
    facts.sections.push_back(name);
  }
  facts.read = true;
  return facts;
}

// What a user is given: executables whose headers name Windows 7 (6.1), what their imports
// need, and with no debug sections; the player with its version resource, its manifest
// (the supported Windows versions and per-monitor DPI awareness) and its icons' sizes, as
// Windows reads them.
TEST(WindowsExecutablesTest, AreWhatWindowsAndTheirUsersExpect) {
  const std::string bin = Environment("KELMIRA_WINDOWS_BIN");
  ASSERT_FALSE(bin.empty()) << "KELMIRA_WINDOWS_BIN names no Windows build (run scripts/test-windows)";
  for (const char* name : {"kelmira.exe", "kelmira-decode.exe"}) {
    SCOPED_TRACE(name);
    const PeFacts facts = ReadPe(bin + "/" + name);
    ASSERT_TRUE(facts.read);
    EXPECT_EQ(facts.os_major * 10 + facts.os_minor, 61);
    EXPECT_EQ(facts.subsystem_major * 10 + facts.subsystem_minor, 61);
    for (const std::string& section : facts.sections) EXPECT_NE(section.rfind(".debug", 0), 0u) << section;
    EXPECT_NE(std::find(facts.sections.begin(), facts.sections.end(), ".rsrc"), facts.sections.end());
  }

  std::string resources;
  FILE* pipe = popen(("WINEDEBUG=-all wine '" + bin + "/window_probe.exe' resources '" + bin +
                      "/kelmira.exe' 2>/dev/null").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) resources.append(chunk, n);
  pclose(pipe);
  resources.erase(std::remove(resources.begin(), resources.end(), '\r'), resources.end());
  for (const char* expected : {"version ProductName kelmira\n", "version ProductVersion 0.", "version FileVersion 0.",
                               "version FileDescription kelmira video player\n",
                               // Windows 7, 8, 8.1, and 10 with 11.
                               "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                               "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                               ">PerMonitorV2, PerMonitor</dpiAwareness>", ">true/pm</dpiAware>",
                               "\nicon 107 16 32 48 256\n", "\nicon 108 16\n"}) {
    EXPECT_NE(resources.find(expected), std::string::npos) << "no \"" << expected << "\" in:\n" << resources;
  }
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

  // Several pings a few hundred milliseconds apart, every one answered and their median
  // within 100 ms. A window that waits on the stalled read answers none of them; one ping
  // late by a few milliseconds on a loaded machine says nothing about the stall.
  void ExpectPingsAnswered() {
    std::vector<long> answers;
    for (int i = 0; i < 3; ++i) {
      const auto answer = x->Ping(window, 2s);
      ASSERT_TRUE(answer.has_value()) << "ping " << i << " unanswered";
      answers.push_back(static_cast<long>(answer->count()));
      std::this_thread::sleep_for(300ms);
    }
    std::sort(answers.begin(), answers.end());
    EXPECT_LE(answers[1], 100) << "pings answered in " << answers[0] << ", " << answers[1]
                               << " and " << answers[2] << " ms";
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
  ASSERT_FALSE(LastPicture(Mpeg3s).pixels.empty());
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
