// The main window: a menu bar above the client area that shows the video, the accelerators,
// the file drop, and the handlers that stand for the window procedure.
#pragma once

#include <string>
#include <string_view>

#include "app/first_picture_wait.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkDragContext GdkDragContext;

namespace kelmira {

class GtkDisplayDriver;
class OverlayRenderer;
class PlaybackController;

// Everything runs on the GTK main thread, but for the one wake-up an opener thread gives.
class MainWindow {
 public:
  MainWindow() = default;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window with its title, class, icons and menu, sized for a 640 × 480
  // client area, and shows it. Returns false when GTK cannot make the window.
  bool Create();
  // The widget whose area shows the video; null until Create. It is the window handle
  // the renderer is bound to.
  GtkWidget* ClientArea() const { return client_area; }

  // Lets the client area paint the driver's overlay. The driver outlives the window.
  void SetDisplayDriver(GtkDisplayDriver* display_driver);
  // Keeps the renderer for overlay moves and, when it is ready, places the overlay on the
  // client area and shows it. The renderer outlives the window's message loop.
  void AttachRenderer(OverlayRenderer* overlay_renderer);
  // From now on a dropped file is opened with `playback_controller`, which outlives the
  // message loop.
  void AcceptDrops(PlaybackController* playback_controller);
  // Connects accelerator table 109 to the window.
  void LoadAccelerators();
  // Opens `path` as a dropped file is opened, from the message loop once it runs. Needs
  // AcceptDrops first.
  void OpenAtStart(const std::string& path);

  // Runs the message loop until the window is destroyed (the menu's command or the
  // window's own close). Blocks; returns the exit code, 0.
  int RunMessageLoop();

 private:
  friend struct MainWindowSignals;  // the GTK handlers, which stand for the window procedure

  void OnCommand(int command);
  void MoveOverlayToClientArea();
  // Both start opening the file (`drop`, may be null, is finished when the open ends) and
  // return whether they did.
  bool OpenDroppedFile(std::string_view uri_list, GdkDragContext* drop, unsigned time);
  bool OpenFile(const std::string& path, GdkDragContext* drop, unsigned time);
  // Takes the newest open's result once it has ended: an opened file starts and gets its
  // size, and its drop is finished as taken; a refused one's (or one whose threads cannot
  // be created) as not taken.
  void TakeOpenResult();
  // False when the file's threads could not be created: then it is closed. Returns once
  // the file's first picture is shown, or after FirstPictureWaitMs at most.
  bool StartOpenedFile();
  // Prints why the command line's file was refused, when it is the one refused.
  void TellRefusal();
  // Nothing when no drop is pending; `open_ended`: its open has ended, and the window is
  // raised.
  void FinishDrop(bool played, bool open_ended = false);
  void ResizeClientArea(int width, int height);

  GtkWidget* window = nullptr;  // null once destroyed
  GtkWidget* menu_bar = nullptr;
  GtkWidget* exit_item = nullptr;  // menu 109's command item
  GtkWidget* client_area = nullptr;
  GtkDisplayDriver* driver = nullptr;
  OverlayRenderer* renderer = nullptr;
  PlaybackController* controller = nullptr;
  // The visible picture's size: the client area's size as set for the last file; the
  // overlay's samples beyond it are never shown.
  int video_width = 0;
  int video_height = 0;
  std::string command_line_file;
  bool telling_refusal = false;  // the open in flight is the command line's file
  FirstPictureWait first_picture;  // the controller's presentation observer
  GdkDragContext* pending_drop = nullptr;  // the drop whose file is being opened (a reference)
  unsigned pending_drop_time = 0;
  // Where the overlay was last placed, in root coordinates (set once placed).
  bool overlay_placed = false;
  int overlay_x = 0;
  int overlay_y = 0;
};

}  // namespace kelmira
