// Child processes of the end-to-end tests: the player and a private X server.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kelmira::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  // Kills (SIGKILL) and reaps the process if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `argv` with `environment` added to this process's environment; stdout and
  // stderr go to `log_path`. False when it cannot be started.
  bool Start(const std::vector<std::string>& argv,
             const std::vector<std::string>& environment, const std::string& log_path,
             int inherited_fd = -1);
  pid_t Pid() const { return pid; }
  bool Running();
  // Waits up to `timeout` for the process to end; its exit code, or nothing when it did
  // not end in time or ended by a signal (then `signaled` is set).
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  bool Signaled() const { return signaled; }
  void Kill();
  // SIGTERM, then SIGKILL when the process has not ended after `grace`.
  void Terminate(std::chrono::milliseconds grace);

 private:
  bool Reap(int options);
  pid_t pid = -1;
  bool ended = false;
  bool signaled = false;
  int exit_code = -1;
};

// An Xvfb on a display number of its own, for the life of the object.
class PrivateXServer {
 public:
  // Starts Xvfb with one screen of `width` × `height` × `depth` (bits a pixel) and the
  // `extra` arguments, and waits until it takes connections. DisplayName() is empty when
  // that failed.
  PrivateXServer(int width, int height, const std::string& log_path, int depth = 24,
                 const std::vector<std::string>& extra = {});
  ~PrivateXServer();  // ends the server, which removes its socket and lock file
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  const std::string& DisplayName() const { return display_name; }

 private:
  ChildProcess server;
  std::string display_name;
};

// Read from /proc: how many threads of a running process have `name` (threads that never
// named themselves keep the program's name; GLib's helpers name theirs), and the paths of
// its open files.
int ThreadsNamed(pid_t pid, const std::string& name);
std::vector<std::string> OpenFiles(pid_t pid);

}  // namespace kelmira::testing
