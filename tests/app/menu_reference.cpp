/*
 * Builds a short-lived GTK window with a one-item menu bar, lets GTK draw it and reads the strip
 * back from the screen. GTK draws over its own display connection, while the screenshot uses a
 * second one. No main loop runs here, so events must be pumped by hand between showing, capturing
 * and closing.
 */
#include "tests/app/menu_reference.h"

#include <gtk/gtk.h>

#include <chrono>
#include <thread>

namespace kelmira::testing {
namespace {

// Takes the whole duration even when the queue is empty, since later events may still arrive.
void RunPendingEvents(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

RgbImage RenderMenuBar(const std::string& display_name, const std::string& label, int width,
                       int height) {
  // Runs on the first call only. A missing default display is tolerated, because the wanted one is
  // opened by name below.
  static bool initialised = gtk_init_check(nullptr, nullptr) || true;
  (void)initialised;
  GdkDisplay* const display = gdk_display_open(display_name.c_str());
  if (display == nullptr) return {};
  GdkScreen* const screen = gdk_display_get_default_screen(display);

  GtkWidget* const window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_screen(GTK_WINDOW(window), screen);
  GtkWidget* const box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* const bar = gtk_menu_bar_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), gtk_menu_item_new_with_mnemonic(label.c_str()));
  GtkWidget* const area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, width, 40);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), area, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  GdkRectangle monitor{};
  gdk_monitor_get_geometry(gdk_display_get_monitor(display, 0), &monitor);
  const int x = monitor.x + monitor.width - width - 20;
  // The 80 rows leave room for the 40-row area under the bar: on a 1024-row monitor with height
  // 25, y is 919 and the area ends near 984.
  const int y = monitor.y + monitor.height - height - 80;
  gtk_window_move(GTK_WINDOW(window), x, y);
  gtk_widget_show_all(window);
  RunPendingEvents(std::chrono::milliseconds(1500));

  RgbImage image;
  {
    XSession session(display_name);
    if (session.Connected()) image = session.Capture({x, y, width, height});
  }
  gtk_widget_destroy(window);
  // Lets the window's destruction be handled before its connection closes.
  RunPendingEvents(std::chrono::milliseconds(200));
  gdk_display_close(display);
  return image;
}

}  // namespace kelmira::testing
