/*
 * Makes reads of chosen files stall for a test, through a FUSE file system run as a separate
 * program or, failing that, a library preloaded into the reading program. The constructor settles
 * the route once in mounted, and the other methods branch on it. A test places a file with Add,
 * has its program open the returned path under Environment(), and then searches a log for the
 * stall.
 */
#include "tests/app/stall_injector.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace kelmira::testing {
namespace {

// A file that cannot be opened reads as empty, so a log not yet written simply holds no match.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A mount point is on another device than its parent.
bool IsMounted(const std::filesystem::path& path) {
  struct stat self {};
  struct stat parent {};
  return stat(path.c_str(), &self) == 0 && stat(path.parent_path().c_str(), &parent) == 0 &&
         self.st_dev != parent.st_dev;
}

}  // namespace

// For example, ("a", 4096, 500, "bin") gives "a.stall-4096-500.bin".
std::string StalledName(const std::string& stem, long long offset, long ms,
                        const std::string& extension) {
  return stem + ".stall-" + std::to_string(offset) + "-" + std::to_string(ms) + "." + extension;
}

StallInjector::StallInjector(const std::filesystem::path& work)
    : source(work / "stall-source"), mount_point(work / "stall-mount"),
      fs_log((work / "stall_fs.log").string()) {
  std::filesystem::create_directories(source);
  std::filesystem::create_directories(mount_point);
  const std::string program = KELMIRA_STALL_FS;
  // KELMIRA_STALL_WITH_SHIM in the test's environment tries the fallback where FUSE works.
  if (program.empty() || std::getenv("KELMIRA_STALL_WITH_SHIM") != nullptr ||
      access("/dev/fuse", R_OK | W_OK) != 0) {
    return;
  }
  if (!file_system.Start({program, source.string(), mount_point.string()}, {}, fs_log)) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A successful start does not mean the mount is up, so poll for it, giving up early if the
  // process exits.
  while (std::chrono::steady_clock::now() < deadline && file_system.Running()) {
    if (IsMounted(mount_point)) {
      mounted = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  file_system.Kill();  // could not mount here (no permission, no FUSE in the kernel)
}

StallInjector::~StallInjector() {
  if (!mounted) return;
  file_system.Terminate(std::chrono::seconds(3));
  // A file system killed with a request in flight leaves its mount behind.
  if (IsMounted(mount_point)) umount2(mount_point.c_str(), MNT_DETACH);
}

std::string StallInjector::Kind() const {
  return mounted ? "FUSE file system (stall_fs)" : "LD_PRELOAD read shim (stall_read_shim)";
}

// The copy goes into source on both routes; only the returned path differs, so that reads pass
// through the mount when there is one.
std::string StallInjector::Add(const std::string& file, const std::string& name) {
  std::filesystem::copy_file(file, source / name,
                             std::filesystem::copy_options::overwrite_existing);
  return ((mounted ? mount_point : source) / name).string();
}

std::vector<std::string> StallInjector::Environment() const {
  if (mounted) return {};
  return {std::string("LD_PRELOAD=") + KELMIRA_STALL_SHIM};
}

// program_log matters only on the shim route; otherwise the file system's own log is searched.
bool StallInjector::StallBegun(const std::string& program_log) const {
  return ReadAll(mounted ? fs_log : program_log).find("stalling") != std::string::npos;
}

}  // namespace kelmira::testing

namespace kelmira::testing {

// Always false on the shim route, so a wait for it there needs its own limit.
bool StallInjector::StallEnded(const std::string&) const {
  return mounted && ReadAll(fs_log).find("to the end") != std::string::npos;
}

}  // namespace kelmira::testing
