// Stalled reads for the end-to-end tests: files served by a FUSE file system that stalls the
// reads their names ask for (tests/stall/stall_name.h), where this machine lets a FUSE file
// system be mounted; otherwise an LD_PRELOAD shim in the program under test that does the
// same to its read and pread calls.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/child_process.h"

namespace kelmira::testing {

class StallInjector {
 public:
  // Tries to mount the file system over a directory below `work`; falls back to the shim
  // when that fails, or when KELMIRA_STALL_WITH_SHIM is set.
  explicit StallInjector(const std::filesystem::path& work);
  ~StallInjector();  // unmounts
  StallInjector(const StallInjector&) = delete;
  StallInjector& operator=(const StallInjector&) = delete;

  bool UsesFuse() const { return mounted; }
  // Which injector is in use, for the test's output.
  std::string Kind() const;
  // Copies `file` in as `name` (which may hold a stall) and returns the path the program
  // under test opens.
  std::string Add(const std::string& file, const std::string& name);
  // What the program under test needs in its environment: the shim, when it is used.
  std::vector<std::string> Environment() const;
  // Whether a stall has begun: told by the file system's log, or by the shim in the
  // program's log at `program_log`.
  bool StallBegun(const std::string& program_log) const;
  // Whether a stall has run to its end (told by the file system; the shim tells nothing and
  // gives false).
  bool StallEnded(const std::string& program_log) const;

 private:
  std::filesystem::path source;
  std::filesystem::path mount_point;
  std::string fs_log;
  ChildProcess file_system;
  bool mounted = false;
};

// A name for `clip`'s copy whose opening stalls the first read reaching `offset` for `ms`.
std::string StalledName(const std::string& stem, long long offset, long ms, const std::string& extension);

}  // namespace kelmira::testing
