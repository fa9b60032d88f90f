// kelmira for Windows: a window that plays the MPEG-1 or Ogg Theora file dropped onto it,
// on DirectDraw.
#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "app/resources.h"
#include "app/win32_window.h"
#include "engine/playback_controller.h"
#include "mpeg1/system_stream_source.h"
#include "output/directdraw_display_driver.h"
#include "output/overlay_renderer.h"
#include "platform/process_exit.h"
#include "theora/theora_source.h"

namespace {
// The kinds of file the player plays, in the order they are tried.
constexpr kelmira::SourceKind PlayerSources[] = {kelmira::MpegSystemStreamKind,
                                                 kelmira::TheoraKind};
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show_command) {
  using namespace kelmira;
  Win32Window window(instance);
  if (!window.Create(show_command)) return 0;

  DirectDrawDisplayDriver driver;
  auto renderer = std::make_unique<OverlayRenderer>(&driver);
  try {
    renderer->Initialize(window.Handle(), InitialClientWidth, InitialClientHeight);
  } catch (const char*) {
    // Without DirectDraw the window still runs and files still open; their frames fall
    // back to system memory and the engine ends their decoding at the first resize.
  }
  window.AttachRenderer(renderer.get());

  auto controller = std::make_unique<PlaybackController>(PlayerSources);
  window.AcceptDrops(controller.get());
  // `kelmira.exe FILE` (Explorer's "Open with", a file dropped on the program's icon) opens
  // FILE as a drop does: the first argument, taken whole from the wide command line.
  int argument_count = 0;
  if (wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &argument_count)) {
    if (argument_count >= 2) window.OpenAtStart(arguments[1]);
    LocalFree(arguments);
  }

  const int exit_code = window.RunMessageLoop();

  // Shut-down: the engine's threads end first, then the DirectDraw objects go. A decode
  // thread blocked in a read may keep its file for long after; once the engine has had a
  // moment to end, the program leaves without it: it has written nothing, so nothing is lost.
  controller->Close();
  if (!controller->WaitUntilClosed(ExitWaitMs)) LeaveProcessNow(exit_code);
  controller.reset();
  renderer->Release();
  renderer.reset();
  return exit_code;
}
