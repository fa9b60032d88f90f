#include "app/main_window.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "app/dropped_uri.h"
#include "app/icons.h"
#include "app/resources.h"
#include "engine/playback_controller.h"
#include "engine/source_failure.h"
#include "output/gtk_display_driver.h"
#include "output/overlay_renderer.h"

namespace kelmira {

namespace {
// What a file that none of the player's kinds of source (main.cpp) takes is not.
constexpr char PlayableFilesText[] = "an MPEG-1 system stream or Ogg Theora file";
// How long a started file's first picture is waited for before the window goes back to its
// loop: about one frame of a 60 Hz screen, so that the window still answers at once when
// the decode thread's first read stalls. A picture that comes later is shown by the frame
// after.
constexpr int32_t FirstPictureWaitMs = 16;
}  // namespace

struct MainWindowSignals {
  static void Destroy(GtkWidget*, gpointer self) {
    auto* const shell = static_cast<MainWindow*>(self);
    shell->window = nullptr;
    shell->menu_bar = nullptr;
    shell->exit_item = nullptr;
    shell->client_area = nullptr;
    shell->FinishDrop(false);
    gtk_main_quit();  // the engine stops only after the loop has ended
  }

  static gboolean Configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    static_cast<MainWindow*>(self)->MoveOverlayToClientArea();
    return FALSE;
  }

  static gboolean Draw(GtkWidget*, cairo_t* cr, gpointer self) {
    // The client area shows the overlay's visible picture and black around it.
    auto* const shell = static_cast<MainWindow*>(self);
    if (shell->driver != nullptr) shell->driver->Paint(cr, shell->video_width, shell->video_height);
    return FALSE;
  }

  static void MenuItemActivate(GtkMenuItem*, gpointer self) {
    static_cast<MainWindow*>(self)->OnCommand(ExitCommand);
  }

  // GTK takes a quick click on a menu-bar item as opening a menu that this item does not
  // have, and would only act on a second click; a command item acts on the first.
  static gboolean MenuBarButtonRelease(GtkWidget* bar, GdkEventButton* event, gpointer self) {
    auto* const shell = static_cast<MainWindow*>(self);
    GtkWidget* const selected = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar));
    if (event->button != 1 || selected == nullptr || selected != shell->exit_item) return FALSE;
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(bar), selected, TRUE);
    return TRUE;
  }

  static gboolean AcceleratorActivate(GtkAccelGroup*, GObject*, guint key, GdkModifierType,
                                      gpointer self) {
    for (const Accelerator& entry : AcceleratorTable) {
      if (entry.character == key) static_cast<MainWindow*>(self)->OnCommand(entry.command);
    }
    return TRUE;  // consumed, as accelerator translation does
  }

  // Asks for the dropped URI list; the drop is finished once it has arrived.
  static gboolean DragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                           gpointer) {
    const GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
    if (target == GDK_NONE) {
      gtk_drag_finish(context, FALSE, FALSE, time);
    } else {
      gtk_drag_get_data(widget, context, target, time);
    }
    return TRUE;
  }

  static void DragDataReceived(GtkWidget*, GdkDragContext* context, gint, gint,
                               GtkSelectionData* selection, guint, guint time, gpointer self) {
    auto* const shell = static_cast<MainWindow*>(self);
    const guchar* const data = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    bool opening = false;
    if (data != nullptr && length > 0) {
      opening = shell->OpenDroppedFile(
          std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(length)),
          context, time);
    }
    // A drop that names no file is refused at once; one being opened is finished, and its
    // window raised, when its open ends.
    if (opening) return;
    gtk_drag_finish(context, FALSE, FALSE, time);
    if (shell->window != nullptr) gtk_window_present_with_time(GTK_WINDOW(shell->window), time);
  }

  static gboolean OpenCommandLineFile(gpointer self) {
    auto* const shell = static_cast<MainWindow*>(self);
    if (shell->OpenFile(shell->command_line_file, nullptr, 0)) shell->telling_refusal = true;
    return G_SOURCE_REMOVE;
  }

  // An opener thread's only call: it wakes the message loop, which takes the result. At the
  // events' own priority, ahead of pending repaints, so the file starts as soon as a drop
  // handled on the spot would.
  static void OpenEnded(void* self) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainWindowSignals::TakeOpenResult, self, nullptr);
  }

  static gboolean TakeOpenResult(gpointer self) {
    static_cast<MainWindow*>(self)->TakeOpenResult();
    return G_SOURCE_REMOVE;
  }
};

bool MainWindow::Create() {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return false;
  gtk_window_set_title(GTK_WINDOW(window), WindowTitle);
  if (GList* icons = LoadWindowIcons()) {
    gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    g_list_free_full(icons, g_object_unref);
  }

  GtkWidget* const box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  // Menu 109: a menu bar holding the single command item.
  menu_bar = gtk_menu_bar_new();
  exit_item = gtk_menu_item_new_with_mnemonic(ExitMenuLabel);
  g_signal_connect(exit_item, "activate", G_CALLBACK(MainWindowSignals::MenuItemActivate), this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar), exit_item);
  g_signal_connect(menu_bar, "button-release-event",
                   G_CALLBACK(MainWindowSignals::MenuBarButtonRelease), this);
  gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);

  client_area = gtk_drawing_area_new();
  gtk_box_pack_start(GTK_BOX(box), client_area, TRUE, TRUE, 0);
  g_signal_connect(client_area, "draw", G_CALLBACK(MainWindowSignals::Draw), this);

  g_signal_connect(window, "destroy", G_CALLBACK(MainWindowSignals::Destroy), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(MainWindowSignals::Configure), this);

  // The outer size for a 640 × 480 client area under the menu bar, measured with the
  // menu's item shown.
  gtk_widget_show_all(box);
  int menu_minimum = 0;
  int menu_natural = 0;
  gtk_widget_get_preferred_height(menu_bar, &menu_minimum, &menu_natural);
  gtk_window_set_default_size(GTK_WINDOW(window), InitialClientWidth,
                              InitialClientHeight + menu_natural);
  video_width = InitialClientWidth;
  video_height = InitialClientHeight;

  gtk_widget_show_all(window);
  return true;
}

void MainWindow::SetDisplayDriver(GtkDisplayDriver* display_driver) {
  driver = display_driver;
  if (client_area != nullptr) gtk_widget_queue_draw(client_area);
}

void MainWindow::AttachRenderer(OverlayRenderer* overlay_renderer) {
  renderer = overlay_renderer;
  overlay_placed = false;
  if (renderer == nullptr || !renderer->IsReady()) return;
  MoveOverlayToClientArea();
  renderer->ShowOverlay(true);
}

void MainWindow::MoveOverlayToClientArea() {
  if (renderer == nullptr || !renderer->IsReady() || client_area == nullptr) return;
  GdkWindow* const client_window = gtk_widget_get_window(client_area);
  if (client_window == nullptr) return;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(client_window, &x, &y);
  // A configure that leaves the client area where it was (the raise after a drop, a
  // restack) changes nothing on screen; placing the overlay again would queue a repaint
  // that, while a file opens, makes the frame clock hold the file's first picture back
  // by up to a frame.
  if (overlay_placed && x == overlay_x && y == overlay_y) return;
  overlay_placed = true;
  overlay_x = x;
  overlay_y = y;
  renderer->MoveOverlay(x, y);
}

void MainWindow::AcceptDrops(PlaybackController* playback_controller) {
  controller = playback_controller;
  if (controller != nullptr) controller->SetPresentationObserver(&first_picture);
  if (window == nullptr) return;
  static const GtkTargetEntry targets[] = {
      {const_cast<gchar*>("text/uri-list"), 0, 0},
  };
  // Copy or link only: a move would have the file manager delete the file after the drop.
  // The drop itself is handled here rather than by GTK, which would finish every drop
  // whose data arrived as a success. No drop highlight: GTK's themes draw none on a
  // window, yet setting and clearing its state runs a frame-clock cycle each, and the one
  // at the drop pushed the file's first picture back to the frame after.
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_MOTION,
                    targets, G_N_ELEMENTS(targets),
                    static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect(window, "drag-drop", G_CALLBACK(MainWindowSignals::DragDrop), this);
  g_signal_connect(window, "drag-data-received",
                   G_CALLBACK(MainWindowSignals::DragDataReceived), this);
}

void MainWindow::OpenAtStart(const std::string& path) {
  if (controller == nullptr || window == nullptr) return;
  command_line_file = path;
  // From the message loop, once the window is up, as a drop would arrive.
  g_idle_add(&MainWindowSignals::OpenCommandLineFile, this);
}

void MainWindow::LoadAccelerators() {
  if (window == nullptr) return;
  GtkAccelGroup* const group = gtk_accel_group_new();
  for (const Accelerator& entry : AcceleratorTable) {
    GClosure* const closure =
        g_cclosure_new(G_CALLBACK(MainWindowSignals::AcceleratorActivate), this, nullptr);
    gtk_accel_group_connect(group, entry.character, GDK_MOD1_MASK,
                            static_cast<GtkAccelFlags>(0), closure);
  }
  gtk_window_add_accel_group(GTK_WINDOW(window), group);
  g_object_unref(group);  // the window keeps it
}

int MainWindow::RunMessageLoop() {
  if (window != nullptr) gtk_main();
  return 0;
}

void MainWindow::OnCommand(int command) {
  // Only the menu's command is handled; command 104 and any other do nothing.
  if (command == ExitCommand && window != nullptr) gtk_widget_destroy(window);
}

bool MainWindow::OpenDroppedFile(std::string_view uri_list, GdkDragContext* drop, unsigned time) {
  const std::optional<std::string> path = FirstDroppedFile(uri_list, g_get_host_name());
  return path && OpenFile(*path, drop, time);
}

bool MainWindow::OpenFile(const std::string& path, GdkDragContext* drop, unsigned time) {
  if (controller == nullptr) return false;
  // The drop before is superseded: its file will not play.
  FinishDrop(false);
  telling_refusal = false;
  if (drop != nullptr) {
    pending_drop = GDK_DRAG_CONTEXT(g_object_ref(drop));
    pending_drop_time = time;
  }
  // What plays stops now; the new file is read on a worker, and the window goes on
  // answering until its open ends.
  controller->BeginOpen(path, renderer, &MainWindowSignals::OpenEnded, this);
  return true;
}

void MainWindow::TakeOpenResult() {
  if (controller == nullptr) return;
  switch (controller->TakeOpenResult()) {
    case PlaybackController::OpenResult::Opened: {
      // A file whose threads cannot be created is refused like an unplayable one.
      const bool started = StartOpenedFile();
      FinishDrop(started, true);
      if (!started) TellRefusal();
      break;
    }
    case PlaybackController::OpenResult::Refused:
      FinishDrop(false, true);  // refused silently; playback stopped, the window as it was
      TellRefusal();
      break;
    case PlaybackController::OpenResult::Pending:  // a newer open's result comes later
    case PlaybackController::OpenResult::None:
      break;
  }
}

bool MainWindow::StartOpenedFile() {
  // No engine thread of this file runs until Start, and none of an earlier one draws any
  // more: the previous clip's last picture is cleared now, so that a file whose pictures
  // fail shows black, not a piece of the previous one.
  if (renderer != nullptr) renderer->ClearOverlay();
  int width = 0;
  int height = 0;
  const bool sized = controller->GetVideoSize(width, height) && width > 0 && height > 0;
  // A file whose threads cannot be created keeps the window's size, showing black (what
  // played before was closed when this file's open began).
  first_picture.Arm();
  if (!controller->Start()) {
    if (client_area != nullptr) gtk_widget_queue_draw(client_area);
    return false;
  }
  // Resizing only asks the window manager; the schedule that Start fixed does not wait
  // for it.
  if (sized) {
    video_width = width;
    video_height = height;
    ResizeClientArea(width, height);
  }
  if (client_area != nullptr) gtk_widget_queue_draw(client_area);
  // No frame-clock cycle runs while this thread waits, so the one after carries the
  // resize and the first picture; without the wait, a cycle already due could resize the
  // window black first and hold the picture back for a whole frame.
  first_picture.WaitUpTo(FirstPictureWaitMs);
  return true;
}

void MainWindow::TellRefusal() {
  // A drop is refused silently; a file named on the command line is told why, for the
  // person who typed it (the window stays, as after a refused drop).
  if (!telling_refusal) return;
  telling_refusal = false;
  std::fprintf(stderr, "kelmira: %s: %s\n", command_line_file.c_str(),
               DescribeFailure(controller->Failure(), PlayableFilesText).text);
}

void MainWindow::FinishDrop(bool played, bool open_ended) {
  if (pending_drop == nullptr) return;
  // The drag source learns whether the file was taken: a refused file is not accepted.
  gtk_drag_finish(pending_drop, played ? TRUE : FALSE, FALSE, pending_drop_time);
  // Raised only now, after the file has started, as when a drop was opened on the spot:
  // the raise and focus redraw the window, and a redraw while the file opens makes the
  // frame clock hold its first picture back by up to a frame.
  if (open_ended && window != nullptr) {
    gtk_window_present_with_time(GTK_WINDOW(window), pending_drop_time);
  }
  g_object_unref(pending_drop);
  pending_drop = nullptr;
}

void MainWindow::ResizeClientArea(int width, int height) {
  if (window == nullptr || width <= 0 || height <= 0) return;
  // One picture sample a logical pixel, so at a scale factor S the client area is S times
  // the video's size in device pixels, as every other widget is; the window's top-left
  // corner stays where it is.
  const int menu_height = gtk_widget_get_allocated_height(menu_bar);
  gtk_window_resize(GTK_WINDOW(window), width, height + menu_height);
}

}  // namespace kelmira
