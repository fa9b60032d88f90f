// kelmira: a window that plays the MPEG-1 or Ogg Theora file dropped onto it.
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/resources.h"
#include "engine/playback_controller.h"
#include "mpeg1/system_stream_source.h"
#include "output/gtk_display_driver.h"
#include "output/overlay_renderer.h"
#include "platform/process_exit.h"
#include "theora/theora_source.h"

namespace {
// The kinds of file the player plays, in the order they are tried.
constexpr kelmira::SourceKind PlayerSources[] = {kelmira::MpegSystemStreamKind,
                                                 kelmira::TheoraKind};
}  // namespace

int main(int argc, char** argv) {
  using namespace kelmira;
  // The only argument is a file to open; GTK's own options are not taken.
  g_set_prgname("kelmira");
  if (!gtk_init_check(nullptr, nullptr)) {
    // No window can be made; say which display was tried, as GTK programs do.
    const char* const display = g_getenv("DISPLAY");
    std::fprintf(stderr, "kelmira: cannot open display %s\n",
                 display != nullptr && *display != '\0' ? display : "(DISPLAY is not set)");
    return 1;
  }
  gdk_set_program_class(WindowClassName);  // GTK's start-up sets its own; ours wins after it

  MainWindow window;
  if (!window.Create()) return 1;

  auto driver = std::make_unique<GtkDisplayDriver>(window.ClientArea());
  window.SetDisplayDriver(driver.get());
  auto renderer = std::make_unique<OverlayRenderer>(driver.get());
  try {
    renderer->Initialize(window.ClientArea(), InitialClientWidth, InitialClientHeight);
  } catch (const char*) {
    // Without an overlay the window still runs and files still open; their frames fall
    // back to system memory and the engine ends their decoding at the first resize.
  }
  window.AttachRenderer(renderer.get());

  auto controller = std::make_unique<PlaybackController>(PlayerSources);
  window.AcceptDrops(controller.get());
  window.LoadAccelerators();
  if (const auto path = FileFromCommandLine(argc, argv)) window.OpenAtStart(*path);

  const int exit_code = window.RunMessageLoop();

  // The window is gone. A decode thread blocked in a read may keep its file for long after;
  // once the engine has had a moment to end, the program leaves without it: it has written
  // nothing, so nothing is lost.
  controller->Close();
  if (!controller->WaitUntilClosed(ExitWaitMs)) LeaveProcessNow(exit_code);
  controller.reset();
  renderer->Release();
  renderer.reset();
  driver.reset();
  return exit_code;
}
