/* A weston module for the Wayland end-to-end test. weston's headless back-end has no input
 * devices, so this module gives the compositor a seat with a keyboard and lets the test
 * type on it, ask where a client's window lies and ask that window to close (as a
 * compositor's close button does), one command a connection on the Unix socket named by
 * KELMIRA_WESTON_CONTROL:
 *
 *   focus                 -> "PID" of the window with the keyboard focus, or "none"
 *   geometry PID          -> "X Y WIDTH HEIGHT": the window geometry of PID's toplevel in
 *                            the compositor's logical coordinates, or "none"
 *   key CODE 1|0          -> "ok": Linux key CODE pressed (1) or released (0)
 *   close PID             -> "ok" once PID's toplevel has been asked to close, or "none"
 *
 * Test code only: it is loaded with weston --modules and never installed. */
#define _GNU_SOURCE  /* accept4 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <libweston-desktop/libweston-desktop.h>
#include <libweston/libweston.h>
#include <wayland-server.h>
#include <weston.h>

/* Exported by libweston-10 for its back-ends, declared only in a header it does not
 * install. */
void weston_seat_init(struct weston_seat *seat, struct weston_compositor *compositor,
                      const char *seat_name);
void weston_seat_release(struct weston_seat *seat);
int weston_seat_init_keyboard(struct weston_seat *seat, struct xkb_keymap *keymap);
void notify_key(struct weston_seat *seat, const struct timespec *time, uint32_t key,
                enum wl_keyboard_key_state state, enum weston_key_state_update update_state);

struct control {
  struct weston_compositor *compositor;
  struct weston_seat seat;
  int listen_fd;
  struct wl_event_source *listen_source;
  struct wl_listener destroy_listener;
  char path[sizeof(((struct sockaddr_un *)0)->sun_path)];
};

struct connection {
  struct control *control;
  int fd;
  struct wl_event_source *source;
  char line[128];
  size_t length;
};

static struct weston_desktop_surface *desktop_surface_of(struct control *control, long pid) {
  struct weston_view *view;
  wl_list_for_each(view, &control->compositor->view_list, link) {
    struct weston_desktop_surface *desktop = weston_surface_get_desktop_surface(view->surface);
    if (desktop != NULL && weston_desktop_surface_get_pid(desktop) == pid) return desktop;
  }
  return NULL;
}

static void run(struct control *control, const char *line, char *reply, size_t size) {
  long first = 0;
  long second = 0;
  snprintf(reply, size, "none\n");
  if (strcmp(line, "focus") == 0) {
    struct weston_keyboard *keyboard = weston_seat_get_keyboard(&control->seat);
    struct weston_desktop_surface *desktop =
        keyboard != NULL && keyboard->focus != NULL
            ? weston_surface_get_desktop_surface(keyboard->focus)
            : NULL;
    if (desktop != NULL) snprintf(reply, size, "%d\n", (int)weston_desktop_surface_get_pid(desktop));
  } else if (sscanf(line, "geometry %ld", &first) == 1) {
    struct weston_desktop_surface *desktop = desktop_surface_of(control, first);
    if (desktop == NULL) return;
    struct weston_surface *surface = weston_desktop_surface_get_surface(desktop);
    struct weston_view *view;
    wl_list_for_each(view, &surface->views, surface_link) {
      const struct weston_geometry window = weston_desktop_surface_get_geometry(desktop);
      float x = 0;
      float y = 0;
      weston_view_to_global_float(view, (float)window.x, (float)window.y, &x, &y);
      snprintf(reply, size, "%d %d %d %d\n", (int)x, (int)y, window.width, window.height);
      return;
    }
  } else if (sscanf(line, "key %ld %ld", &first, &second) == 2) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    notify_key(&control->seat, &now, (uint32_t)first,
               second != 0 ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED,
               STATE_UPDATE_AUTOMATIC);
    snprintf(reply, size, "ok\n");
  } else if (sscanf(line, "close %ld", &first) == 1) {
    struct weston_desktop_surface *desktop = desktop_surface_of(control, first);
    if (desktop == NULL) return;
    weston_desktop_surface_close(desktop);
    snprintf(reply, size, "ok\n");
  }
}

static void end_connection(struct connection *connection) {
  wl_event_source_remove(connection->source);
  close(connection->fd);
  free(connection);
}

static int connection_readable(int fd, uint32_t mask, void *data) {
  struct connection *connection = data;
  (void)mask;
  const ssize_t got = read(fd, connection->line + connection->length,
                           sizeof connection->line - 1 - connection->length);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (got <= 0) {
    end_connection(connection);
    return 0;
  }
  connection->length += (size_t)got;
  connection->line[connection->length] = '\0';
  char *end = strchr(connection->line, '\n');
  if (end == NULL && connection->length < sizeof connection->line - 1) return 0;
  if (end != NULL) *end = '\0';
  char reply[64];
  run(connection->control, connection->line, reply, sizeof reply);
  /* A short reply to a local socket whose reader is waiting for it. */
  if (write(fd, reply, strlen(reply)) < 0) { /* the test sees no reply and fails there */ }
  end_connection(connection);
  return 0;
}

static int listen_readable(int fd, uint32_t mask, void *data) {
  struct control *control = data;
  (void)mask;
  const int accepted = accept4(fd, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (accepted < 0) return 0;
  struct connection *connection = calloc(1, sizeof *connection);
  if (connection == NULL) {
    close(accepted);
    return 0;
  }
  connection->control = control;
  connection->fd = accepted;
  connection->source =
      wl_event_loop_add_fd(wl_display_get_event_loop(control->compositor->wl_display), accepted,
                           WL_EVENT_READABLE, connection_readable, connection);
  if (connection->source == NULL) {
    close(accepted);
    free(connection);
  }
  return 0;
}

static void compositor_destroyed(struct wl_listener *listener, void *data) {
  struct control *control = wl_container_of(listener, control, destroy_listener);
  (void)data;
  wl_list_remove(&control->destroy_listener.link);
  wl_event_source_remove(control->listen_source);
  close(control->listen_fd);
  unlink(control->path);
  weston_seat_release(&control->seat);
  free(control);
}

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[]) {
  (void)argc;
  (void)argv;
  const char *path = getenv("KELMIRA_WESTON_CONTROL");
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  if (path == NULL || strlen(path) >= sizeof address.sun_path) {
    weston_log("kelmira control: KELMIRA_WESTON_CONTROL names no usable socket path\n");
    return -1;
  }
  struct control *control = calloc(1, sizeof *control);
  if (control == NULL) return -1;
  control->compositor = compositor;
  strcpy(control->path, path);
  strcpy(address.sun_path, path);
  unlink(path);
  control->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (control->listen_fd < 0 ||
      bind(control->listen_fd, (struct sockaddr *)&address, sizeof address) != 0 ||
      listen(control->listen_fd, 8) != 0) {
    weston_log("kelmira control: cannot listen on %s: %s\n", path, strerror(errno));
    if (control->listen_fd >= 0) close(control->listen_fd);
    free(control);
    return -1;
  }
  weston_seat_init(&control->seat, compositor, "kelmira-test");
  if (weston_seat_init_keyboard(&control->seat, NULL) != 0) {
    weston_log("kelmira control: no keyboard for the seat\n");
  }
  control->listen_source =
      wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display), control->listen_fd,
                           WL_EVENT_READABLE, listen_readable, control);
  control->destroy_listener.notify = compositor_destroyed;
  wl_signal_add(&compositor->destroy_signal, &control->destroy_listener);
  weston_log("kelmira control: listening on %s\n", path);
  return 0;
}
