// x_drive: the end-to-end tests' X helpers from the command line, for looking at the player
// by hand and for taking the documentation's screenshot.
//
//   x_drive DISPLAY window PID              prints the window id and its root rectangle
//   x_drive DISPLAY drop PID FILE...        drops the files on the player's window
//   x_drive DISPLAY shot X Y W H OUT.ppm    writes that part of the screen
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/clip_reference.h"
#include "tests/app/x_session.h"
#include "tests/app/xdnd_drop.h"

using namespace kelmira::testing;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: x_drive DISPLAY window|drop|shot ...\n");
    return 2;
  }
  XSession x(argv[1]);
  if (!x.Connected()) return 1;
  const std::string command = argv[2];
  if (command == "shot" && argc == 8) {
    const Rect rect{std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                    std::atoi(argv[6])};
    return WritePpm(x.Capture(rect), argv[7]) ? 0 : 1;
  }
  const Window window = x.FindTopLevel(std::atoi(argv[3]), std::chrono::seconds(10));
  if (window == None) return 1;
  const auto rect = x.RootRect(window).value_or(Rect{});
  if (command == "window") {
    std::printf("0x%lx %d %d %d %d\n", window, rect.x, rect.y, rect.width, rect.height);
    return 0;
  }
  if (command == "drop") {
    std::vector<std::string> uris;
    for (int i = 4; i < argc; ++i) uris.push_back(FileUri(argv[i]));
    const DropOutcome outcome = DropUris(x.Raw(), window, rect.x + rect.width / 2,
                                         rect.y + rect.height / 2, uris, std::chrono::seconds(60));
    std::printf("aware %d accepted %d data %d finished %d succeeded %d action %s\n",
                outcome.aware, outcome.accepted, outcome.data_sent, outcome.finished,
                outcome.succeeded, outcome.action.c_str());
    return outcome.finished ? 0 : 1;
  }
  return 2;
}
