// The player from outside, in a private X server: its window, file drops performed as a
// file manager performs them, the pictures on screen, the keys, and the ways it ends.
// GoogleTest before Xlib, whose macros (None, Bool) would break its templates.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/app/child_process.h"
#include "tests/app/clip_reference.h"
#include "tests/app/menu_reference.h"
#include "tests/app/stall_injector.h"
#include "tests/app/x_session.h"
#include "tests/app/xdnd_drop.h"

#include <X11/keysym.h>

namespace kelmira::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: a loaded two-core machine runs several of these players at once.
constexpr auto WindowTimeout = 60s;
constexpr auto PictureTimeout = 90s;
constexpr auto ExitTimeout = 10s;
constexpr double MatchingPsnr = 30.0;

struct Clip {
  const char* name;
  int width;
  int height;
  double rate;
};

constexpr Clip Mpeg3s{"ibp_352x240.mpg", 352, 240, 30000.0 / 1001};
constexpr Clip Mpeg10s{"ibp_352x240_25fps_10s.mpg", 352, 240, 25};
constexpr Clip Theora3s{"theora_352x240_3s.ogg", 352, 240, 25};
constexpr Clip TheoraVorbis{"theora_vorbis_320x240.ogg", 320, 240, 25};
constexpr Clip Pal{"pal_720x576.mpg", 720, 576, 25};
constexpr Clip OddSize{"odd_size_360x270.mpg", 360, 270, 25};  // frames of 368 x 272
constexpr Clip TheoraOdd{"theora_odd_273x201.ogg", 273, 201, 25};  // frames of 288 x 208
constexpr Clip MpegOdd{"odd_size_181x121.mpg", 181, 121, 25};      // frames of 192 x 128

void PrintTo(const Clip& clip, std::ostream* out) { *out << clip.name; }

std::string ClipPath(const Clip& clip) { return std::string(KELMIRA_CLIPS_DIR) + "/" + clip.name; }

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class PlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartServer({}); }

  // A suite's X server, with `extra` Xvfb arguments.
  static void StartServer(const std::vector<std::string>& extra) {
    // Some cases drop from a thread of their own, on a connection of their own.
    XInitThreads();
    work = std::filesystem::temp_directory_path() /
           ("kelmira-app-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    server = std::make_unique<PrivateXServer>(1280, 1024, (work / "xvfb.log").string(), 24, extra);
  }

  static void TearDownTestSuite() {
    server.reset();
    references.clear();
    std::error_code error;
    std::filesystem::remove_all(work, error);
  }

  void SetUp() override {
    // An argument that names no file is refused as silently as an unplayable drop.
    StartPlayer({"--ignored", "arguments"});
    if (HasFatalFailure()) return;
    // The client area starts black (the cleared overlay), 640 x 480 logical pixels, and the
    // menu bar above it is not black.
    const int width = 640 * scale;
    const int height = 480 * scale;
    ASSERT_TRUE(WaitFor(
        [&] {
          const Rect outer = WindowRect();
          if (outer.width != width || outer.height <= height) return false;
          const RgbImage shot = x->Capture(outer);
          menu_height = outer.height - height;
          return IsBlack(shot, menu_height, shot.height) &&
                 !IsBlack(shot, menu_height - 1, menu_height);
        },
        WindowTimeout))
        << "no black " << width << " x " << height << " client area under the menu bar";
  }

  void StartPlayer(const std::vector<std::string>& arguments) {
    ASSERT_FALSE(server->DisplayName().empty()) << "Xvfb did not start";
    x = std::make_unique<XSession>(server->DisplayName());
    ASSERT_TRUE(x->Connected());
    log_path = (work / "player.log").string();
    std::vector<std::string> command = {KELMIRA_PLAYER};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = {"DISPLAY=" + server->DisplayName(),
                                            "GDK_BACKEND=x11", "NO_AT_BRIDGE=1",
                                            "GDK_SCALE=" + std::to_string(scale)};
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    ASSERT_TRUE(player.Start(command, environment, log_path));
    window = x->FindTopLevel(player.Pid(), WindowTimeout);
    ASSERT_NE(window, None) << "no window";
  }

  // Whether rows [first, end) of `shot` are all black (Y 16, Cb = Cr 128).
  static bool IsBlack(const RgbImage& shot, int first, int end) {
    if (first < 0 || end > shot.height || first >= end) return false;
    for (size_t i = size_t(first) * shot.width * 3; i < size_t(end) * shot.width * 3; i += 3) {
      const uint8_t* const p = &shot.pixels[i];
      if (p[0] > 8 || p[1] > 8 || p[2] > 8) return false;
    }
    return true;
  }

  void TearDown() override {
    player.Kill();
    const std::string text = ReadLog();
    EXPECT_EQ(text.find("CRITICAL"), std::string::npos) << text;
  }

  std::string ReadLog() const {
    std::ifstream in(log_path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The window below the menu bar, whose height start-up measured.
  Rect ClientRect() {
    const Rect outer = WindowRect();
    return {outer.x, outer.y + menu_height, outer.width, outer.height - menu_height};
  }
  Rect WindowRect() { return x->RootRect(window).value_or(Rect{}); }

  DropOutcome Drop(const std::vector<std::string>& paths) {
    std::vector<std::string> uris;
    for (const std::string& path : paths) uris.push_back(FileUri(path));
    const Rect area = ClientRect();
    return DropUris(x->Raw(), window, area.x + area.width / 2, area.y + area.height / 2, uris,
                    WindowTimeout);
  }

  // The same drop from a thread and a connection of its own, for a drop that is finished
  // only when its file's open ends.
  std::future<DropOutcome> DropInBackground(const std::string& path) {
    const Rect area = ClientRect();
    const std::string display = server->DisplayName();
    const Window target = window;
    return std::async(std::launch::async, [=] {
      XSession session(display);
      if (!session.Connected()) return DropOutcome{};
      return DropUris(session.Raw(), target, area.x + area.width / 2, area.y + area.height / 2,
                      {FileUri(path)}, WindowTimeout);
    });
  }

  void DropAndExpectSize(const std::vector<std::string>& paths, int width, int height) {
    const DropOutcome outcome = Drop(paths);
    ASSERT_TRUE(outcome.aware);
    ASSERT_TRUE(outcome.accepted);
    ASSERT_TRUE(outcome.data_sent);
    ASSERT_TRUE(outcome.finished);
    ASSERT_TRUE(outcome.succeeded);
    ASSERT_TRUE(WaitFor(
        [&] {
          const Rect area = ClientRect();
          return area.width == width && area.height == height;
        },
        WindowTimeout))
        << "client area stays " << ClientRect().width << " x " << ClientRect().height;
  }

  bool IsOpen(const std::string& path) {
    const auto files = OpenFiles(player.Pid());
    const std::string canonical = std::filesystem::canonical(path).string();
    return std::find(files.begin(), files.end(), canonical) != files.end();
  }

  static const std::vector<RgbImage>& Reference(const Clip& clip) {
    auto& pictures = references[clip.name];
    if (pictures.empty()) {
      pictures = DecodeClipToRgb(ClipPath(clip), clip.width, clip.height, work.string());
    }
    return pictures;
  }

  // Polls the client area until it shows `expected`; the PSNR of the last screenshot.
  double WaitForPicture(const RgbImage& expected) {
    double psnr = 0;
    RgbImage shot;
    WaitFor(
        [&] {
          shot = x->Capture(ClientRect());
          psnr = Psnr(shot, expected);
          return psnr >= MatchingPsnr;
        },
        PictureTimeout);
    if (psnr < MatchingPsnr) {
      WritePpm(shot, (work / "mismatch.ppm").string());
      WritePpm(expected, (work / "expected.ppm").string());
    }
    return psnr;
  }

  static inline std::filesystem::path work;
  static inline std::unique_ptr<PrivateXServer> server;
  static inline std::map<std::string, std::vector<RgbImage>> references;

  int scale = 1;  // GTK's scale factor for the player: device pixels a logical pixel
  std::unique_ptr<XSession> x;
  std::vector<std::string> extra_environment;  // for the player, besides the display
  ChildProcess player;
  std::string log_path;
  Window window = None;
  int menu_height = 0;
};

TEST_F(PlayerTest, StartsWithItsTitleClassMenuAndA640By480ClientArea) {
  EXPECT_EQ(x->Title(window), "kelmira");
  EXPECT_EQ(x->WmClass(window).second, "KELMIRA");
  const Rect outer = WindowRect();
  ASSERT_GT(menu_height, 10);  // SetUp found the 640 x 480 client area below it

  // The menu bar reads as a menu bar whose single item is labelled "アプリケーションの終了(_X)"
  // does, drawn by GTK on the same server with the same theme.
  const RgbImage expected = RenderMenuBar(server->DisplayName(), "アプリケーションの終了(_X)",
                                          outer.width, menu_height);
  ASSERT_EQ(expected.width, outer.width);
  x->MovePointer(1270, 1010);  // on neither window: both are drawn unfocused, unhighlighted
  double psnr = 0;
  WaitFor(
      [&] {
        psnr = Psnr(x->Capture({outer.x, outer.y, outer.width, menu_height}), expected);
        return psnr >= 99;
      },
      10s);
  EXPECT_GE(psnr, 99) << "the menu bar differs from one with the expected label";
  const RgbImage other = RenderMenuBar(server->DisplayName(), "アプリケーションの開始(_X)",
                                       outer.width, menu_height);
  EXPECT_LT(Psnr(other, expected), 99) << "the comparison cannot tell labels apart";
}

// The window carries the project's own icons: 107 (32 × 32) and 108 (16 × 16), pixel for
// pixel as drawn in app/icons/.
TEST_F(PlayerTest, CarriesItsLargeAndSmallIcons) {
  const std::vector<XSession::Icon> icons = x->Icons(window);
  for (const int size : {32, 16}) {
    const std::string path = std::string(KELMIRA_ICONS_DIR) + "/kelmira-" + std::to_string(size) + ".png";
    GError* error = nullptr;
    GdkPixbuf* const png = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (error != nullptr) g_error_free(error);
    ASSERT_NE(png, nullptr) << path;
    std::vector<uint32_t> expected;
    const int channels = gdk_pixbuf_get_n_channels(png);
    const int stride = gdk_pixbuf_get_rowstride(png);
    const guchar* const pixels = gdk_pixbuf_get_pixels(png);
    for (int row = 0; row < gdk_pixbuf_get_height(png); ++row) {
      for (int column = 0; column < gdk_pixbuf_get_width(png); ++column) {
        const guchar* p = pixels + row * stride + column * channels;
        const uint32_t alpha = channels == 4 ? p[3] : 255;
        expected.push_back(alpha << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
      }
    }
    g_object_unref(png);
    const auto found = std::find_if(icons.begin(), icons.end(), [&](const XSession::Icon& icon) {
      return icon.width == size && icon.height == size;
    });
    ASSERT_NE(found, icons.end()) << "no " << size << " x " << size << " icon on the window";
    EXPECT_EQ(found->argb, expected) << "the " << size << " x " << size << " icon is not the project's";
  }
}

class PlayerPlaysClipTest : public PlayerTest, public ::testing::WithParamInterface<Clip> {};

// The client area takes the video's size at the same top-left corner, and once the clip has
// played the last picture is on screen.
TEST_P(PlayerPlaysClipTest, ResizesToTheVideoAndEndsOnItsLastPicture) {
  const Clip clip = GetParam();
  const auto& pictures = Reference(clip);
  ASSERT_FALSE(pictures.empty()) << "ffmpeg could not decode " << clip.name;
  const Rect outer_before = WindowRect();
  const Rect area_before = ClientRect();

  DropAndExpectSize({ClipPath(clip)}, clip.width, clip.height);
  const Rect area = ClientRect();
  EXPECT_EQ(area.x, area_before.x);
  EXPECT_EQ(area.y, area_before.y);
  EXPECT_EQ(WindowRect().x, outer_before.x);
  EXPECT_EQ(WindowRect().y, outer_before.y);

  EXPECT_GE(WaitForPicture(pictures.back()), MatchingPsnr);
  EXPECT_TRUE(player.Running());
}

INSTANTIATE_TEST_SUITE_P(Clips, PlayerPlaysClipTest,
                         ::testing::Values(Mpeg3s, Theora3s, TheoraVorbis),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace_if(name.begin(), name.end(),
                                           [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

class PlayerOddSizeTest : public PlayerTest, public ::testing::WithParamInterface<Clip> {};

// The last column and row of a picture of odd width and height show their own colour,
// within a few levels of ffmpeg's picture in RGB: a chroma sample left out of the plane
// rule shows there as a bright green (all-zero chroma) or as whatever the padding held.
TEST_P(PlayerOddSizeTest, LastColumnAndRowShowTheirOwnColour) {
  const Clip clip = GetParam();
  const auto& pictures = Reference(clip);
  ASSERT_FALSE(pictures.empty()) << "ffmpeg could not decode " << clip.name;
  DropAndExpectSize({ClipPath(clip)}, clip.width, clip.height);
  ASSERT_GE(WaitForPicture(pictures.back()), MatchingPsnr);
  const RgbImage shot = x->Capture(ClientRect());
  const RgbImage& expected = pictures.back();
  ASSERT_EQ(shot.width, expected.width);
  ASSERT_EQ(shot.height, expected.height);
  constexpr int Levels = 6;
  int worst = 0;
  int worst_x = 0;
  int worst_y = 0;
  const auto compare = [&](int column, int row) {
    const size_t at = (size_t(row) * shot.width + column) * 3;
    for (int channel = 0; channel < 3; ++channel) {
      const int difference = std::abs(int(shot.pixels[at + channel]) - int(expected.pixels[at + channel]));
      if (difference > worst) {
        worst = difference;
        worst_x = column;
        worst_y = row;
      }
    }
  };
  for (int row = 0; row < shot.height; ++row) compare(shot.width - 1, row);
  for (int column = 0; column < shot.width; ++column) compare(column, shot.height - 1);
  if (worst > Levels) WritePpm(shot, (work / "odd_edge.ppm").string());
  EXPECT_LE(worst, Levels) << "at " << worst_x << "," << worst_y;
}

INSTANTIATE_TEST_SUITE_P(Clips, PlayerOddSizeTest, ::testing::Values(TheoraOdd, MpegOdd),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace_if(name.begin(), name.end(),
                                           [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

// Pictures appear at their times: a screenshot a few seconds in shows a picture near that
// time, not the first or the last, and a later one shows a later picture.
TEST_F(PlayerTest, PlaysInTime) {
  const auto& pictures = Reference(Mpeg10s);
  ASSERT_EQ(pictures.size(), 250u);
  const auto dropped = Clock::now();
  DropAndExpectSize({ClipPath(Mpeg10s)}, 352, 240);
  const auto started = Clock::now();  // playback starts before the drop finishes

  int previous = -1;
  for (const auto at : {3s, 6s}) {
    std::this_thread::sleep_until(dropped + at);
    const auto before = Clock::now();
    const RgbImage shot = x->Capture(ClientRect());
    const auto after = Clock::now();
    const auto [index, psnr] = BestMatch(shot, pictures);
    EXPECT_GE(psnr, MatchingPsnr) << "not a picture of the clip";
    const double earliest = std::chrono::duration<double>(before - started).count() - 1.5;
    const double latest = std::chrono::duration<double>(after - dropped).count() + 0.25;
    EXPECT_GE(index / Mpeg10s.rate, earliest) << "picture " << index << " is late";
    EXPECT_LE(index / Mpeg10s.rate, latest) << "picture " << index << " is early";
    EXPECT_GT(index, previous);
    previous = index;
  }
}

TEST_F(PlayerTest, DropOfThreeFilesPlaysOnlyTheFirst) {
  const auto& pictures = Reference(TheoraVorbis);
  ASSERT_FALSE(pictures.empty());
  DropAndExpectSize({ClipPath(TheoraVorbis), ClipPath(Mpeg3s), ClipPath(Pal)}, 320, 240);
  EXPECT_TRUE(IsOpen(ClipPath(TheoraVorbis)));
  EXPECT_FALSE(IsOpen(ClipPath(Mpeg3s)));
  EXPECT_FALSE(IsOpen(ClipPath(Pal)));
  EXPECT_GE(WaitForPicture(pictures.back()), MatchingPsnr);
}

// A path far longer than 259 characters is opened whole (a cut one would name another file).
TEST_F(PlayerTest, FileWithALongPathPlays) {
  std::filesystem::path directory = work;
  for (int i = 0; directory.string().size() < 400; ++i) {
    directory /= "a directory with a long name " + std::to_string(i);
  }
  std::filesystem::create_directories(directory);
  const std::filesystem::path clip = directory / "動画 clip.ogg";
  std::filesystem::copy_file(ClipPath(TheoraVorbis), clip,
                             std::filesystem::copy_options::overwrite_existing);
  DropAndExpectSize({clip.string()}, 320, 240);
  EXPECT_TRUE(IsOpen(clip.string()));
  EXPECT_GE(WaitForPicture(Reference(TheoraVorbis).back()), MatchingPsnr);
}

// An unplayable file stops what plays (its file is closed, its threads end, the picture
// stands still) and the window keeps its size.
TEST_F(PlayerTest, UnplayableDropStopsPlaybackAndKeepsTheSize) {
  // The engine's threads keep the program's name, unlike GLib's helper threads, which may
  // come and go on their own.
  const auto threads = [&] { return ThreadsNamed(player.Pid(), "kelmira"); };
  const int idle_threads = threads();
  DropAndExpectSize({ClipPath(Mpeg10s)}, 352, 240);
  ASSERT_TRUE(IsOpen(ClipPath(Mpeg10s)));
  EXPECT_GE(threads(), idle_threads + 2);

  const std::string junk = (work / "not a video.mpg").string();
  std::ofstream(junk) << "neither MPEG-1 nor Ogg\n";
  const DropOutcome outcome = Drop({junk});
  EXPECT_TRUE(outcome.finished);
  EXPECT_FALSE(outcome.succeeded) << "a refused file was reported to the source as taken";
  EXPECT_TRUE(WaitFor([&] { return !IsOpen(ClipPath(Mpeg10s)); }, WindowTimeout));
  EXPECT_FALSE(IsOpen(junk));
  EXPECT_TRUE(WaitFor([&] { return threads() <= idle_threads; }, WindowTimeout))
      << threads() << " threads, " << idle_threads << " before playing";
  EXPECT_EQ(ClientRect().width, 352);
  EXPECT_EQ(ClientRect().height, 240);

  // A repaint queued before the close may still land on a loaded machine: the screen
  // settles first (a playing clip changes every 40 ms, so it never would), then stays.
  RgbImage first = x->Capture(ClientRect());
  EXPECT_TRUE(WaitFor(
      [&] {
        std::this_thread::sleep_for(200ms);
        RgbImage now = x->Capture(ClientRect());
        const bool settled = Psnr(now, first) >= 99;
        first = std::move(now);
        return settled;
      },
      WindowTimeout))
      << "the picture never settles";
  std::this_thread::sleep_for(1500ms);  // the clip would have moved on by 37 pictures
  EXPECT_GE(Psnr(x->Capture(ClientRect()), first), 99) << "the picture still changes";
  EXPECT_TRUE(player.Running());
}

TEST_F(PlayerTest, SecondDropSwitchesToTheNewClip) {
  const auto& pictures = Reference(TheoraVorbis);
  ASSERT_FALSE(pictures.empty());
  DropAndExpectSize({ClipPath(Mpeg10s)}, 352, 240);
  DropAndExpectSize({ClipPath(TheoraVorbis)}, 320, 240);
  // The first file is freed by a worker, moments after the window has moved on.
  EXPECT_TRUE(WaitFor([&] { return !IsOpen(ClipPath(Mpeg10s)); }, WindowTimeout));
  EXPECT_TRUE(IsOpen(ClipPath(TheoraVorbis)));
  EXPECT_GE(WaitForPicture(pictures.back()), MatchingPsnr);
}

// Moving the window takes the video along: the overlay stays on the client area.
TEST_F(PlayerTest, VideoFollowsTheWindow) {
  const auto& pictures = Reference(Mpeg3s);
  ASSERT_FALSE(pictures.empty());
  DropAndExpectSize({ClipPath(Mpeg3s)}, 352, 240);
  ASSERT_GE(WaitForPicture(pictures.back()), MatchingPsnr);
  const Rect before = ClientRect();
  XMoveWindow(x->Raw(), window, 300, 200);
  x->Sync();
  ASSERT_TRUE(WaitFor([&] { return ClientRect().x != before.x; }, WindowTimeout));
  EXPECT_GE(WaitForPicture(pictures.back()), MatchingPsnr);
}

TEST_F(PlayerTest, AltQuestionAndAltSlashChangeNothing) {
  const auto& pictures = Reference(Mpeg3s);
  DropAndExpectSize({ClipPath(Mpeg3s)}, 352, 240);
  ASSERT_GE(WaitForPicture(pictures.back()), MatchingPsnr);
  const Rect outer = WindowRect();
  x->MovePointer(outer.x + outer.width / 2, outer.y + outer.height - 20);
  std::this_thread::sleep_for(300ms);
  const RgbImage before = x->Capture(outer);

  x->TypeKey(XK_slash, {XK_Alt_L, XK_Shift_L});  // "?" on this keyboard
  x->TypeKey(XK_slash, {XK_Alt_L});
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(player.Running());
  EXPECT_EQ(WindowRect(), outer);
  double psnr = 0;
  WaitFor(
      [&] {
        psnr = Psnr(x->Capture(outer), before);
        return psnr >= 99;
      },
      10s);
  EXPECT_GE(psnr, 99) << "the window looks different";
}

// A VCD's file (each packet in a 2324-byte sector whose tail is zeros) plays like the system
// stream it was made from.
TEST_F(PlayerTest, VcdSectorFilePlays) {
  const auto& pictures = Reference(Mpeg3s);
  ASSERT_FALSE(pictures.empty());
  const std::string sectors = (work / "vcd sectors.mpg").string();
  const std::string command = std::string(KELMIRA_MAKE_FIXTURE) + " sectors '" + ClipPath(Mpeg3s) +
                              "' '" + sectors + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  DropAndExpectSize({sectors}, Mpeg3s.width, Mpeg3s.height);
  EXPECT_TRUE(IsOpen(sectors));
  EXPECT_GE(WaitForPicture(pictures.back()), MatchingPsnr);
}

// MPEG-2 video in a system stream is refused like any unplayable file: the window keeps its
// size and what it shows.
TEST_F(PlayerTest, Mpeg2VideoDropLeavesTheWindowAsItWas) {
  const Rect area = ClientRect();
  const RgbImage before = x->Capture(area);
  const std::string clip = std::string(KELMIRA_CLIPS_DIR) + "/mpeg2_video_176x144.mpg";
  const DropOutcome outcome = Drop({clip});
  EXPECT_TRUE(outcome.finished);
  std::this_thread::sleep_for(1s);  // a resize or a first picture would have come by now
  EXPECT_EQ(ClientRect(), area);
  EXPECT_FALSE(IsOpen(clip));
  EXPECT_GE(Psnr(x->Capture(ClientRect()), before), 99) << "the window shows something else";
  EXPECT_TRUE(player.Running());
}

class PlayerRefusesAtOnceTest : public PlayerTest, public ::testing::WithParamInterface<const char*> {};

// Files whose reading would never end, or not for hours: a named pipe nobody writes to and a
// 1 TiB sparse file that is not a video. The drop is finished, and the next drop plays, as
// soon as the window is free again; were either read on the window thread, neither would
// happen before the test's time-outs.
TEST_P(PlayerRefusesAtOnceTest, WindowStaysResponsive) {
  const std::string kind = GetParam();
  const std::filesystem::path path = work / ("dropped " + kind);
  std::filesystem::remove(path);
  if (kind == "fifo") {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  } else {
    std::ofstream(path).put('x');
    std::filesystem::resize_file(path, uintmax_t{1} << 40);
  }
  const DropOutcome outcome = Drop({path.string()});
  EXPECT_TRUE(outcome.finished) << "the window did not finish the drop";
  DropAndExpectSize({ClipPath(Mpeg3s)}, Mpeg3s.width, Mpeg3s.height);
  EXPECT_TRUE(IsOpen(ClipPath(Mpeg3s)));
  EXPECT_FALSE(IsOpen(path.string()));
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerRefusesAtOnceTest, ::testing::Values("fifo", "sparse_1TiB"));

// A file whose headers open but whose pictures never come: the window takes its size and
// shows black, not a piece of the clip before it.
TEST_F(PlayerTest, FileWithoutPicturesLeavesNoStalePicture) {
  const auto& pictures = Reference(Pal);
  ASSERT_FALSE(pictures.empty());
  DropAndExpectSize({ClipPath(Pal)}, 720, 576);
  ASSERT_GE(WaitForPicture(pictures.back()), MatchingPsnr);

  // The 352 x 240 clip cut at its first picture start code: a sequence header and nothing
  // to show.
  std::ifstream in(ClipPath(Mpeg3s), std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t first_picture = whole.find(std::string("\0\0\1\0", 4));
  ASSERT_NE(first_picture, std::string::npos);
  const std::string cut = (work / "headers only.mpg").string();
  std::ofstream(cut, std::ios::binary) << whole.substr(0, first_picture);
  DropAndExpectSize({cut}, 352, 240);
  RgbImage shot;
  EXPECT_TRUE(WaitFor(
      [&] {
        shot = x->Capture(ClientRect());
        return IsBlack(shot, 0, shot.height);
      },
      WindowTimeout))
      << "the client area still shows the previous clip";
  if (!IsBlack(shot, 0, shot.height)) WritePpm(shot, (work / "stale.ppm").string());
}

// A window made larger than the picture shows the picture at its top-left and black around
// it: neither the frame's padding past the visible 360 x 270 nor anything stale.
TEST_F(PlayerTest, EnlargedWindowIsBlackBeyondThePicture) {
  const auto& pictures = Reference(OddSize);
  ASSERT_FALSE(pictures.empty());
  DropAndExpectSize({ClipPath(OddSize)}, OddSize.width, OddSize.height);
  ASSERT_GE(WaitForPicture(pictures.back()), MatchingPsnr);
  XResizeWindow(x->Raw(), window, OddSize.width + 100, OddSize.height + 80 + menu_height);
  x->Sync();
  ASSERT_TRUE(WaitFor([&] { return ClientRect().width == OddSize.width + 100; }, WindowTimeout));
  ASSERT_TRUE(WaitFor([&] { return ClientRect().height == OddSize.height + 80; }, WindowTimeout));
  const Rect area = ClientRect();
  std::this_thread::sleep_for(500ms);  // the repaint after the resize
  const RgbImage picture = x->Capture({area.x, area.y, OddSize.width, OddSize.height});
  EXPECT_GE(Psnr(picture, pictures.back()), MatchingPsnr);
  const RgbImage right = x->Capture({area.x + OddSize.width, area.y, 100, area.height});
  const RgbImage below = x->Capture({area.x, area.y + OddSize.height, area.width, 80});
  EXPECT_TRUE(IsBlack(right, 0, right.height)) << "not black right of the picture";
  EXPECT_TRUE(IsBlack(below, 0, below.height)) << "not black below the picture";
}

// At GTK's scale factor 2 the window is what it is at 1, in logical pixels: SetUp finds the
// 640 x 480 client area at 1280 x 960 device pixels, a 352 x 240 clip makes it 704 x 480,
// and the picture fills it, each sample a 2 x 2 block (ffmpeg's nearest-sample enlargement).
class HiDpiPlayerTest : public PlayerTest {
 protected:
  HiDpiPlayerTest() { scale = 2; }
};

TEST_F(HiDpiPlayerTest, ClientAreaAndPictureAreTwiceTheVideoInDevicePixels) {
  const std::vector<RgbImage> pictures = DecodeClipToRgb(
      ClipPath(Mpeg3s), Mpeg3s.width, Mpeg3s.height, work.string(), scale);
  ASSERT_FALSE(pictures.empty()) << "ffmpeg could not decode " << Mpeg3s.name;
  ASSERT_EQ(pictures.back().width, 704);
  const Rect area_before = ClientRect();
  DropAndExpectSize({ClipPath(Mpeg3s)}, 704, 480);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ClientRect().x, area_before.x);
  EXPECT_EQ(ClientRect().y, area_before.y);
  const double psnr = WaitForPicture(pictures.back());
  std::printf("PSNR of the 704 x 480 client area against ffmpeg's last picture x2: %.2f dB\n",
              psnr);
  EXPECT_GE(psnr, MatchingPsnr);
}

// A server without shared memory (MIT-SHM), as a remote display is: the pictures take the
// plain upload and are shown as they are with it, at scale 1 and 2.
class NoSharedMemoryPlayerTest : public PlayerTest, public ::testing::WithParamInterface<int> {
 protected:
  static void SetUpTestSuite() { StartServer({"-extension", "MIT-SHM"}); }
  NoSharedMemoryPlayerTest() { scale = GetParam(); }
};

TEST_P(NoSharedMemoryPlayerTest, ShowsThePictures) {
  const std::vector<RgbImage> pictures = DecodeClipToRgb(
      ClipPath(Mpeg3s), Mpeg3s.width, Mpeg3s.height, work.string(), scale);
  ASSERT_FALSE(pictures.empty()) << "ffmpeg could not decode " << Mpeg3s.name;
  DropAndExpectSize({ClipPath(Mpeg3s)}, Mpeg3s.width * scale, Mpeg3s.height * scale);
  if (HasFatalFailure()) return;
  EXPECT_GE(WaitForPicture(pictures.back()), MatchingPsnr);
}

INSTANTIATE_TEST_SUITE_P(Scales, NoSharedMemoryPlayerTest, ::testing::Values(1, 2));

// `kelmira FILE` plays FILE as a drop of it would: the client area takes its size and its
// pictures play to the last.
class CommandLineTest : public PlayerTest {
 protected:
  void SetUp() override { StartPlayer({ClipPath(Mpeg3s)}); }
};

TEST_F(CommandLineTest, PlaysTheFileAtItsSize) {
  const auto& pictures = Reference(Mpeg3s);
  ASSERT_FALSE(pictures.empty());
  ASSERT_TRUE(WaitFor(
      [&] {
        const Rect outer = WindowRect();
        return outer.width == Mpeg3s.width && outer.height > Mpeg3s.height;
      },
      WindowTimeout))
      << "the window is " << WindowRect().width << " wide";
  menu_height = WindowRect().height - Mpeg3s.height;
  EXPECT_GT(menu_height, 10);
  EXPECT_TRUE(IsOpen(ClipPath(Mpeg3s)));
  EXPECT_GE(WaitForPicture(pictures.back()), MatchingPsnr);
}

// `kelmira FILE` with a file it cannot play says why on stderr and keeps its window.
class CommandLineRefusalTest : public PlayerTest {
 protected:
  void SetUp() override {
    StartPlayer({(work / "no such clip.mpg").string()});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitFor([&] { return WindowRect().width == 640 && WindowRect().height > 480; },
                        WindowTimeout));
    menu_height = WindowRect().height - 480;
  }
};

TEST_F(CommandLineRefusalTest, SaysWhyAndKeepsTheWindow) {
  const std::string expected = "kelmira: " + (work / "no such clip.mpg").string() + ": no such file";
  EXPECT_TRUE(WaitFor([&] { return ReadLog().find(expected) != std::string::npos; }, WindowTimeout))
      << "the player's log:\n" << ReadLog();
  EXPECT_TRUE(player.Running());
  DropAndExpectSize({ClipPath(Mpeg3s)}, Mpeg3s.width, Mpeg3s.height);
}

// Faults of the machine under the player, made by the preloaded shim (tests/faults): the
// file that meets one is refused or stops as at its end, the window stays, and the next
// drop plays to its last picture.
class PlayerFaultTest : public PlayerTest {
 protected:
  void StartWithFault(const std::vector<std::string>& fault) {
    extra_environment = {"LD_PRELOAD=" KELMIRA_FAULT_SHIM};
    extra_environment.insert(extra_environment.end(), fault.begin(), fault.end());
    PlayerTest::SetUp();
  }
  void SetUp() override {}  // each case starts the player with its fault

  void ExpectRefusedAndStill(const std::string& path) {
    const Rect area = ClientRect();
    const DropOutcome outcome = Drop({path});
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.succeeded) << "a file that met the fault was reported as taken";
    std::this_thread::sleep_for(1s);  // a resize or a first picture would have come by now
    EXPECT_EQ(ClientRect(), area);
    EXPECT_FALSE(IsOpen(path));
    EXPECT_TRUE(IsBlack(x->Capture(ClientRect()), 0, area.height)) << "something of the file shows";
    EXPECT_TRUE(player.Running());
  }

  void ExpectNextDropPlays() {
    const auto& pictures = Reference(Mpeg3s);
    ASSERT_FALSE(pictures.empty());
    DropAndExpectSize({ClipPath(Mpeg3s)}, Mpeg3s.width, Mpeg3s.height);
    EXPECT_GE(WaitForPicture(pictures.back()), MatchingPsnr);
  }
};

class PlayerThreadFaultTest : public PlayerFaultTest, public ::testing::WithParamInterface<int> {};

// One engine thread (std::thread's; GLib's own threads are left alone) cannot be created:
// the drop's opener, its display thread or its decode thread. That file is refused, nothing
// waits for the thread, and the next drop plays. The threads are counted from the start:
// the first opens the command line's argument.
TEST_P(PlayerThreadFaultTest, AThreadThatCannotBeCreatedRefusesTheFile) {
  StartWithFault({"KELMIRA_FAULT_THREAD_FROM=libstdc++",
                  "KELMIRA_FAULT_THREAD_AFTER=" + std::to_string(GetParam()),
                  "KELMIRA_FAULT_THREAD_COUNT=1"});
  if (HasFatalFailure()) return;
  ExpectRefusedAndStill(ClipPath(Mpeg10s));
  ExpectNextDropPlays();
}

INSTANTIATE_TEST_SUITE_P(Threads, PlayerThreadFaultTest, ::testing::Values(1, 2, 3),
                         [](const auto& info) {
                           return std::string(info.param == 1   ? "Opener"
                                              : info.param == 2 ? "DisplayThread"
                                                                : "DecodeThread");
                         });

// Pictures too large for the memory there is (every allocation of 8 MB and more fails, as
// the 16 MB picture buffers of a 4000 x 4000 clip do): refused, nothing half shown.
TEST_F(PlayerFaultTest, PicturesLargerThanTheMemoryRefuseTheFile) {
  const std::string big = (work / "big pictures.mpg").string();
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i color=gray:s=4000x4000:r=25 "
                              "-frames:v 2 -c:v mpeg1video -f mpeg '" + big + "' 2> /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  StartWithFault({"KELMIRA_FAULT_MALLOC_AFTER=0", "KELMIRA_FAULT_MALLOC_ABOVE=8000000"});
  if (HasFatalFailure()) return;
  ExpectRefusedAndStill(big);
  ExpectNextDropPlays();
}

// A read error that persists at byte 100000 (about the 13th picture of 90): the file plays
// up to there and stops at its last good picture, as at the end of a file.
TEST_F(PlayerFaultTest, AReadErrorStopsAtTheLastGoodPicture) {
  const std::string lasting = (work / "lasting eio.mpg").string();
  std::filesystem::copy_file(ClipPath(Mpeg3s), lasting, std::filesystem::copy_options::overwrite_existing);
  StartWithFault({"KELMIRA_FAULT_READ_FILE=eio.mpg", "KELMIRA_FAULT_READ_OFFSET=100000"});
  if (HasFatalFailure()) return;
  const auto& pictures = Reference(Mpeg3s);
  ASSERT_FALSE(pictures.empty());
  DropAndExpectSize({lasting}, Mpeg3s.width, Mpeg3s.height);
  std::this_thread::sleep_for(4s);  // the clip lasts 3 s
  const RgbImage first = x->Capture(ClientRect());
  const auto [index, psnr] = BestMatch(first, pictures);
  EXPECT_GE(psnr, MatchingPsnr) << "not one of the clip's pictures";
  EXPECT_GT(index, 5);
  EXPECT_LT(index, 20) << "the pictures went on past the read error";
  std::this_thread::sleep_for(1s);
  EXPECT_GE(Psnr(x->Capture(ClientRect()), first), 99) << "the picture still changes";
  EXPECT_TRUE(player.Running());
  ExpectNextDropPlays();
}

enum class Ending { MenuClick, MenuMnemonic, WindowClose };

class PlayerEndsTest : public PlayerTest, public ::testing::WithParamInterface<Ending> {};

// Each way of ending, while a clip still has seconds to play: the process ends promptly
// (its engine threads stopped, nothing waited for) with exit code 0.
TEST_P(PlayerEndsTest, EndsWithExitCodeZeroWhilePlaying) {
  DropAndExpectSize({ClipPath(Mpeg10s)}, 352, 240);
  const Rect outer = WindowRect();
  const Rect area = ClientRect();
  std::this_thread::sleep_for(500ms);
  switch (GetParam()) {
    case Ending::MenuClick:
      x->Click(outer.x + 30, outer.y + (area.y - outer.y) / 2);
      break;
    case Ending::MenuMnemonic:
      x->MovePointer(area.x + area.width / 2, area.y + area.height / 2);
      std::this_thread::sleep_for(200ms);
      x->TypeKey(XK_x, {XK_Alt_L});
      break;
    case Ending::WindowClose:
      x->RequestClose(window);
      break;
  }
  const auto asked = Clock::now();
  EXPECT_EQ(player.WaitForExit(ExitTimeout), 0);
  EXPECT_LT(Clock::now() - asked, 5s) << "ending waited for the clip";
}

INSTANTIATE_TEST_SUITE_P(Endings, PlayerEndsTest,
                         ::testing::Values(Ending::MenuClick, Ending::MenuMnemonic,
                                           Ending::WindowClose),
                         [](const auto& info) {
                           switch (info.param) {
                             case Ending::MenuClick: return std::string("MenuClick");
                             case Ending::MenuMnemonic: return std::string("MenuMnemonic");
                             case Ending::WindowClose: return std::string("WindowClose");
                           }
                           return std::string();
                         });

// Reads that stall, as a CD-ROM spinning up or a slow network share makes them, through a
// FUSE file system where this machine can mount one and an LD_PRELOAD shim in the player
// where it cannot. The window never waits for them.
class StalledReadTest : public PlayerTest {
 protected:
  void SetUp() override {
    stalls = std::make_unique<StallInjector>(work);
    std::cout << "stall injector: " << stalls->Kind() << std::endl;
    RecordProperty("stall_injector", stalls->Kind());
    extra_environment = stalls->Environment();
    PlayerTest::SetUp();
    if (HasFatalFailure()) return;
    // The ping answers before anything stalls, so that a missing answer later means a
    // window that does not answer.
    ASSERT_TRUE(x->Ping(window, 5s).has_value()) << "the window never answers a ping";
  }

  void TearDown() override {
    PlayerTest::TearDown();  // the player goes before the file system it reads
    stalls.reset();
  }

  void WaitForTheStall() {
    ASSERT_TRUE(WaitFor([&] { return stalls->StallBegun(log_path); }, WindowTimeout))
        << "no read stalled; the player's log:\n" << ReadLog();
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

  static constexpr long StallMs = 10000;
  // Past what an open reads of the 10 s clip: its decode thread reaches it about 3 s in.
  static constexpr long long DecodingOffset = 300000;
  std::unique_ptr<StallInjector> stalls;
};

TEST_F(StalledReadTest, WindowAnswersWhileTheFirstReadOfADropStalls) {
  const std::string stalled =
      stalls->Add(ClipPath(Pal), StalledName("pal", 0, StallMs, "mpg"));
  auto drop = DropInBackground(stalled);
  WaitForTheStall();
  if (HasFatalFailure()) return;
  ExpectPingsAnswered();
  EXPECT_EQ(drop.wait_for(0s), std::future_status::timeout)
      << "the drop ended although its first read stalls";
  EXPECT_EQ(ClientRect().width, 640);
}

// The second drop supersedes the stalled one: it plays to its last picture, and when the
// first file's read returns nothing of it is shown.
TEST_F(StalledReadTest, SecondDropDuringAStalledOpenPlaysOnlyTheSecondFile) {
  const auto& pictures = Reference(Mpeg3s);
  ASSERT_FALSE(pictures.empty());
  const auto dropped = Clock::now();
  const std::string stalled =
      stalls->Add(ClipPath(Pal), StalledName("pal", 0, StallMs, "mpg"));
  auto first = DropInBackground(stalled);
  WaitForTheStall();
  if (HasFatalFailure()) return;
  DropAndExpectSize({ClipPath(Mpeg3s)}, Mpeg3s.width, Mpeg3s.height);
  ExpectPingsAnswered();
  EXPECT_GE(WaitForPicture(pictures.back()), MatchingPsnr);

  // The superseded drop is finished, as not taken, once the second one arrives.
  ASSERT_EQ(first.wait_for(WindowTimeout), std::future_status::ready);
  const DropOutcome outcome = first.get();
  EXPECT_TRUE(outcome.finished);
  EXPECT_FALSE(outcome.succeeded) << "the superseded drop was reported as taken";
  // Once the stalled read has returned, the first file's open ends and frees its file.
  std::this_thread::sleep_until(dropped + StallMs * 1ms);
  EXPECT_TRUE(WaitFor([&] { return !IsOpen(stalled); }, WindowTimeout));
  std::this_thread::sleep_for(1s);  // time for a resize or a picture of the first file
  EXPECT_EQ(ClientRect().width, Mpeg3s.width);
  EXPECT_EQ(ClientRect().height, Mpeg3s.height);
  EXPECT_GE(Psnr(x->Capture(ClientRect()), pictures.back()), MatchingPsnr);
  EXPECT_TRUE(player.Running());
}

// The playing file's decode thread stalls in a read: another drop plays at once, and the
// window keeps answering.
TEST_F(StalledReadTest, DropWhileTheDecodeThreadIsStalledPlaysTheNewFile) {
  const auto& pictures = Reference(TheoraVorbis);
  ASSERT_FALSE(pictures.empty());
  const std::string stalled =
      stalls->Add(ClipPath(Mpeg10s), StalledName("mpeg", DecodingOffset, StallMs, "mpg"));
  DropAndExpectSize({stalled}, Mpeg10s.width, Mpeg10s.height);
  ASSERT_FALSE(stalls->StallBegun(log_path)) << "the open met the stall, not the decode thread";
  WaitForTheStall();
  if (HasFatalFailure()) return;
  const auto before = Clock::now();
  DropAndExpectSize({ClipPath(TheoraVorbis)}, TheoraVorbis.width, TheoraVorbis.height);
  EXPECT_LT(Clock::now() - before, 5s) << "the drop waited for the stalled read";
  ExpectPingsAnswered();
  EXPECT_GE(WaitForPicture(pictures.back()), MatchingPsnr);
  EXPECT_TRUE(player.Running());
}

enum class Stalled { FirstRead, DecodeThreadRead };

class StalledReadEndTest : public StalledReadTest,
                           public ::testing::WithParamInterface<Stalled> {};

// Closing the window while a read stalls (the open's, or the decode thread's): the program
// leaves within 1.5 s, with exit code 0, though the read goes on.
TEST_P(StalledReadEndTest, ClosingExitsAtOnceWithCodeZero) {
  std::future<DropOutcome> drop;  // kept to the end: its end waits for the drop's
  if (GetParam() == Stalled::FirstRead) {
    const std::string stalled =
        stalls->Add(ClipPath(Pal), StalledName("pal", 0, StallMs, "mpg"));
    drop = DropInBackground(stalled);
    WaitForTheStall();
    if (HasFatalFailure()) return;
    ASSERT_EQ(drop.wait_for(0s), std::future_status::timeout);
  } else {
    const std::string stalled =
        stalls->Add(ClipPath(Mpeg10s), StalledName("mpeg", DecodingOffset, StallMs, "mpg"));
    DropAndExpectSize({stalled}, Mpeg10s.width, Mpeg10s.height);
    ASSERT_FALSE(stalls->StallBegun(log_path)) << "the open met the stall, not the decode thread";
    WaitForTheStall();
    if (HasFatalFailure()) return;
  }
  const auto asked = Clock::now();
  x->RequestClose(window);
  const std::optional<int> code = player.WaitForExit(ExitTimeout + StallMs * 1ms);
  const auto took = Clock::now() - asked;
  EXPECT_FALSE(stalls->StallEnded(log_path)) << "the stall was over before the player left";
  EXPECT_EQ(code, 0);
  EXPECT_LE(took, 1500ms) << "took "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                          << " ms";
}

INSTANTIATE_TEST_SUITE_P(Reads, StalledReadEndTest,
                         ::testing::Values(Stalled::FirstRead, Stalled::DecodeThreadRead),
                         [](const auto& info) {
                           return std::string(info.param == Stalled::FirstRead
                                                  ? "FirstRead"
                                                  : "DecodeThreadRead");
                         });

}  // namespace
}  // namespace kelmira::testing
