// A read-only FUSE file system that shows the regular files of one directory and stalls
// chosen reads, as a slow disc or network share does. A file whose name holds
// ".stall-OFFSET-MS." has, each time it is opened, its first read that reaches byte OFFSET
// answered only after MS milliseconds (stall_name.h), unless the reader is killed (the read
// is then abandoned). Reads of every other file, and other reads of that one, go on
// meanwhile.
//
//   stall_fs SOURCE_DIR MOUNT_POINT
//
// Runs in the foreground until SIGTERM or SIGINT, which unmount it. Prints "mounted" once
// it serves, "stalling NAME at OFFSET" when a stall begins, and "stalled NAME at OFFSET to
// the end" or "abandoned NAME at OFFSET" when it ends, each on its own line.
#define FUSE_USE_VERSION 31

#include <fuse.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>

#include "tests/stall/stall_name.h"

namespace {

std::string source_dir;

// One opening of a file: its descriptor in the source directory and its stall, if any.
struct Opened {
  int fd = -1;
  StallRule rule;
  std::atomic<bool> stalled{false};
};

// Only names directly below the root exist; "/NAME" maps to SOURCE_DIR/NAME.
std::string Source(const char* path) { return source_dir + path; }

int GetAttr(const char* path, struct stat* info, fuse_file_info*) {
  if (std::strcmp(path, "/") == 0) {
    std::memset(info, 0, sizeof *info);
    info->st_mode = S_IFDIR | 0555;
    info->st_nlink = 2;
    return 0;
  }
  if (std::strchr(path + 1, '/') != nullptr) return -ENOENT;
  if (lstat(Source(path).c_str(), info) != 0) return -errno;
  if (!S_ISREG(info->st_mode)) return -ENOENT;
  info->st_mode = S_IFREG | 0444;
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
  fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
  DIR* const dir = opendir(source_dir.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_type == DT_REG) fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags(0));
  }
  closedir(dir);
  return 0;
}

int Open(const char* path, fuse_file_info* file) {
  if ((file->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = open(Source(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  auto* const opened = new Opened;
  opened->fd = fd;
  opened->rule = StallRuleOf(path);
  file->fh = reinterpret_cast<uint64_t>(opened);
  // Every read of the program reaches this file system as it was made: the stall hits the
  // program's own read, not a read-ahead of the kernel's.
  file->direct_io = 1;
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  auto* const opened = reinterpret_cast<Opened*>(file->fh);
  if (opened->rule.stalls && offset + static_cast<long long>(size) > opened->rule.offset &&
      !opened->stalled.exchange(true)) {
    std::printf("stalling %s at %lld\n", path + 1, static_cast<long long>(offset));
    std::fflush(stdout);
    // A reader that is killed interrupts its read, and the read gives up, as a share's
    // does: the kernel would otherwise keep the dying process until the stall ends.
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(opened->rule.milliseconds);
    while (std::chrono::steady_clock::now() < end) {
      if (fuse_interrupted()) {
        std::printf("abandoned %s at %lld\n", path + 1, static_cast<long long>(offset));
        std::fflush(stdout);
        return -EINTR;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("stalled %s at %lld to the end\n", path + 1, static_cast<long long>(offset));
    std::fflush(stdout);
  }
  const ssize_t n = pread(opened->fd, buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int Release(const char*, fuse_file_info* file) {
  auto* const opened = reinterpret_cast<Opened*>(file->fh);
  close(opened->fd);
  delete opened;
  return 0;
}

void* Init(fuse_conn_info*, fuse_config* config) {
  config->kernel_cache = 0;
  std::printf("mounted\n");
  std::fflush(stdout);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: stall_fs SOURCE_DIR MOUNT_POINT\n");
    return 2;
  }
  // FUSE may change the working directory: the source is held by its absolute path.
  char* const absolute = realpath(argv[1], nullptr);
  if (absolute == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  source_dir = absolute;
  std::free(absolute);

  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  operations.release = Release;
  operations.init = Init;
  // Foreground, several threads (a stalled read blocks only its own), read-only.
  char program[] = "stall_fs";
  char foreground[] = "-f";
  char options[] = "-oro,default_permissions,fsname=stall_fs";
  char threads[] = "-omax_threads=16";
  char* fuse_argv[] = {program, foreground, options, threads, argv[2], nullptr};
  return fuse_main(5, fuse_argv, &operations, nullptr);
}
