/* Faults of the machine for the programs under test, preloaded (LD_PRELOAD) in front of the
 * C library: allocations that fail, threads that cannot be created, reads that fail with
 * EIO. Each fault is armed by environment variables and counted process-wide:
 *
 *   KELMIRA_FAULT_MALLOC_AFTER=N   the first N allocations succeed, later ones fail
 *   KELMIRA_FAULT_MALLOC_ABOVE=B   only allocations of B bytes or more are counted and fail
 *   KELMIRA_FAULT_MALLOC_COUNT=K   K allocations fail, then they succeed again (default: all)
 *   KELMIRA_FAULT_MALLOC_TALLY=F   at exit, write the number of allocations counted to F
 *   KELMIRA_FAULT_MALLOC_TRACE=1   print the stack of every allocation made to fail
 *   KELMIRA_FAULT_THREAD_AFTER=N   the first N pthread_create calls succeed, later ones fail
 *   KELMIRA_FAULT_THREAD_COUNT=K   K of them fail, then creation works again (default: all)
 *   KELMIRA_FAULT_THREAD_FROM=LIB  only calls made from a library whose path holds LIB
 *                                  count (say libstdc++: std::thread, not GLib's threads)
 *   KELMIRA_FAULT_READ_FILE=NAME   reads of a file whose path ends in NAME ...
 *   KELMIRA_FAULT_READ_OFFSET=X    ... fail with EIO at byte X (a read that starts before X
 *                                  stops short of it, as at a bad sector)
 *   KELMIRA_FAULT_READ_COUNT=K     K reads fail, then the byte reads again (default: all)
 *
 * Allocations are counted from the program's start (__libc_start_main), after the
 * libraries' own initialisation, which no program can guard. They go to glibc's own
 * __libc_* entry points, so no lookup is needed before the first allocation. A count of -1
 * means no limit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static long long EnvNumber(const char* name, long long fallback) {
  const char* value = getenv(name);
  if (value == NULL || *value == '\0') return fallback;
  return strtoll(value, NULL, 10);
}

/* A fault that lets `after` events pass and then fails `count` of them (-1: every one). */
struct Fault {
  int ready;
  int armed;
  long long after;
  long long count;
  long long seen;
  long long failed;
};

static void Arm(struct Fault* fault, const char* after_name, const char* count_name) {
  if (__atomic_load_n(&fault->ready, __ATOMIC_ACQUIRE)) return;
  fault->after = EnvNumber(after_name, -1);
  fault->count = EnvNumber(count_name, -1);
  fault->armed = fault->after >= 0;
  __atomic_store_n(&fault->ready, 1, __ATOMIC_RELEASE);
}

/* Whether this event fails. */
static int Strikes(struct Fault* fault) {
  if (!fault->armed) return 0;
  const long long number = __atomic_add_fetch(&fault->seen, 1, __ATOMIC_RELAXED);
  if (number <= fault->after) return 0;
  if (fault->count < 0) return 1;
  return __atomic_add_fetch(&fault->failed, 1, __ATOMIC_RELAXED) <= fault->count;
}

/* Allocations. */
static struct Fault malloc_fault;
static long long malloc_above = -2;
static int program_started;

typedef int (*MainFunction)(int, char**, char**);
typedef int (*StartFunction)(MainFunction, int, char**, void (*)(void), void (*)(void),
                             void (*)(void), void*);

int __libc_start_main(MainFunction main_function, int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*rtld_fini)(void), void* stack_end) {
  const StartFunction real_start = (StartFunction)dlsym(RTLD_NEXT, "__libc_start_main");
  /* backtrace() loads its unwinder on first use, with allocations of its own. */
  void* frame[1];
  if (getenv("KELMIRA_FAULT_MALLOC_TRACE") != NULL) backtrace(frame, 1);
  __atomic_store_n(&program_started, 1, __ATOMIC_RELEASE);
  return real_start(main_function, argc, argv, init, fini, rtld_fini, stack_end);
}

static int AllocationFails(size_t size) {
  if (!__atomic_load_n(&program_started, __ATOMIC_ACQUIRE)) return 0;
  Arm(&malloc_fault, "KELMIRA_FAULT_MALLOC_AFTER", "KELMIRA_FAULT_MALLOC_COUNT");
  if (!malloc_fault.armed) return 0;
  if (malloc_above == -2) malloc_above = EnvNumber("KELMIRA_FAULT_MALLOC_ABOVE", 0);
  if ((long long)size < malloc_above) return 0;
  if (!Strikes(&malloc_fault)) return 0;
  if (getenv("KELMIRA_FAULT_MALLOC_TRACE") != NULL) {
    void* frames[32];
    fprintf(stderr, "fault shim: allocation of %zu bytes fails\n", size);
    backtrace_symbols_fd(frames, backtrace(frames, 32), 2);
  }
  return 1;
}

void* malloc(size_t size) {
  if (AllocationFails(size)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return __libc_calloc(count, size);
  if (AllocationFails(count * size)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  if (size != 0 && AllocationFails(size)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(pointer, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (AllocationFails(size)) return ENOMEM;
  void* const pointer = __libc_memalign(alignment, size);
  if (pointer == NULL) return ENOMEM;
  *out = pointer;
  return 0;
}

void* aligned_alloc(size_t alignment, size_t size) {
  if (AllocationFails(size)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) { return aligned_alloc(alignment, size); }

__attribute__((destructor)) static void WriteTally(void) {
  const char* const path = getenv("KELMIRA_FAULT_MALLOC_TALLY");
  if (path == NULL || *path == '\0') return;
  FILE* const out = fopen(path, "w");
  if (out == NULL) return;
  fprintf(out, "%lld\n", __atomic_load_n(&malloc_fault.seen, __ATOMIC_RELAXED));
  fclose(out);
}

/* Threads. */
typedef int (*CreateFunction)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
static struct Fault thread_fault;

static int CalledFrom(const void* address, const char* library) {
  Dl_info info;
  if (library == NULL || *library == '\0') return 1;
  if (dladdr(address, &info) == 0 || info.dli_fname == NULL) return 0;
  return strstr(info.dli_fname, library) != NULL;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                   void* argument) {
  static CreateFunction real_create;
  if (real_create == NULL) real_create = (CreateFunction)dlsym(RTLD_NEXT, "pthread_create");
  Arm(&thread_fault, "KELMIRA_FAULT_THREAD_AFTER", "KELMIRA_FAULT_THREAD_COUNT");
  if (thread_fault.armed && CalledFrom(__builtin_return_address(0), getenv("KELMIRA_FAULT_THREAD_FROM")) &&
      Strikes(&thread_fault)) {
    return EAGAIN;
  }
  return real_create(thread, attributes, entry, argument);
}

/* Reads. */
typedef ssize_t (*ReadFunction)(int, void*, size_t);
static long long read_failures_left = -2;

static int NamesFaultyFile(int descriptor, const char* name) {
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  const size_t name_length = strlen(name);
  return (size_t)length >= name_length && strcmp(path + length - name_length, name) == 0;
}

ssize_t read(int descriptor, void* buffer, size_t size) {
  static ReadFunction real_read;
  if (real_read == NULL) real_read = (ReadFunction)dlsym(RTLD_NEXT, "read");
  const char* const name = getenv("KELMIRA_FAULT_READ_FILE");
  if (name == NULL || *name == '\0' || size == 0 || !NamesFaultyFile(descriptor, name)) {
    return real_read(descriptor, buffer, size);
  }
  const long long offset = EnvNumber("KELMIRA_FAULT_READ_OFFSET", 0);
  const off_t position = lseek(descriptor, 0, SEEK_CUR);
  if (position < 0 || position > offset || offset >= position + (long long)size) {
    return real_read(descriptor, buffer, size);
  }
  if (position < offset) return real_read(descriptor, buffer, (size_t)(offset - position));
  long long left = __atomic_load_n(&read_failures_left, __ATOMIC_RELAXED);
  if (left == -2) {
    left = EnvNumber("KELMIRA_FAULT_READ_COUNT", -1);
    __atomic_store_n(&read_failures_left, left, __ATOMIC_RELAXED);
  }
  if (left == 0) return real_read(descriptor, buffer, size);
  if (left > 0) __atomic_sub_fetch(&read_failures_left, 1, __ATOMIC_RELAXED);
  errno = EIO;
  return -1;
}
