/* An LD_PRELOAD shim that stalls chosen reads of a program, where no FUSE file system can be
 * mounted. A file whose name holds ".stall-OFFSET-MS." (stall_name.h) has, on each opening,
 * its first read or pread that reaches byte OFFSET wait MS milliseconds first; the shim then
 * writes "stalling descriptor FD at OFFSET" to stderr, and appends it to the file named by
 * KELMIRA_STALL_LOG when that is set. Covers open, openat, read and pread (and their 64-bit
 * names); every other call passes straight through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "tests/stall/stall_name.h"

#define TRACKED_FDS 4096

/* Per descriptor: its rule, and whether this opening has stalled already. */
static StallRule rules[TRACKED_FDS];
static atomic_int state[TRACKED_FDS]; /* 0 untracked, 1 waiting for its stall, 2 stalled */

/* Lets a test see that the shim is loaded. */
int kelmira_stall_read_shim_loaded(void) { return 1; }

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

static void Track(int fd, const char *path) {
  if (fd < 0 || fd >= TRACKED_FDS) return;
  const StallRule rule = StallRuleOf(path);
  if (!rule.stalls) {
    atomic_store(&state[fd], 0);
    return;
  }
  rules[fd] = rule;
  atomic_store(&state[fd], 1);
}

static void MaybeStall(int fd, long long offset, size_t size) {
  if (fd < 0 || fd >= TRACKED_FDS || atomic_load(&state[fd]) != 1) return;
  const StallRule rule = rules[fd];
  if (offset + (long long)size <= rule.offset) return;
  int waiting = 1;
  if (!atomic_compare_exchange_strong(&state[fd], &waiting, 2)) return;
  fprintf(stderr, "stalling descriptor %d at %lld\n", fd, offset);
  const char *log = getenv("KELMIRA_STALL_LOG");
  if (log != NULL) {
    FILE *out = fopen(log, "a");
    if (out != NULL) {
      fprintf(out, "stalling descriptor %d at %lld\n", fd, offset);
      fclose(out);
    }
  }
  struct timespec left = {rule.milliseconds / 1000, (rule.milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
}

static mode_t ModeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, mode_t) : 0;
}

#define OPEN_SHIM(name)                                                          \
  int name(const char *path, int flags, ...) {                                   \
    va_list arguments;                                                           \
    va_start(arguments, flags);                                                  \
    const mode_t mode = ModeOf(flags, arguments);                                \
    va_end(arguments);                                                           \
    const int fd = REAL(#name, int (*)(const char *, int, ...))(path, flags, mode); \
    Track(fd, path);                                                             \
    return fd;                                                                   \
  }
#define OPENAT_SHIM(name)                                                        \
  int name(int dir, const char *path, int flags, ...) {                          \
    va_list arguments;                                                           \
    va_start(arguments, flags);                                                  \
    const mode_t mode = ModeOf(flags, arguments);                                \
    va_end(arguments);                                                           \
    const int fd =                                                               \
        REAL(#name, int (*)(int, const char *, int, ...))(dir, path, flags, mode); \
    Track(fd, path);                                                             \
    return fd;                                                                   \
  }
OPEN_SHIM(open)
OPEN_SHIM(open64)
OPENAT_SHIM(openat)
OPENAT_SHIM(openat64)

int close(int fd) {
  if (fd >= 0 && fd < TRACKED_FDS) atomic_store(&state[fd], 0);
  return REAL("close", int (*)(int))(fd);
}

ssize_t read(int fd, void *buffer, size_t size) {
  if (fd >= 0 && fd < TRACKED_FDS && atomic_load(&state[fd]) == 1) {
    MaybeStall(fd, (long long)lseek(fd, 0, SEEK_CUR), size);
  }
  return REAL("read", ssize_t (*)(int, void *, size_t))(fd, buffer, size);
}

ssize_t pread(int fd, void *buffer, size_t size, off_t offset) {
  MaybeStall(fd, (long long)offset, size);
  return REAL("pread", ssize_t (*)(int, void *, size_t, off_t))(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void *buffer, size_t size, off_t offset) {
  MaybeStall(fd, (long long)offset, size);
  return REAL("pread64", ssize_t (*)(int, void *, size_t, off_t))(fd, buffer, size, offset);
}
