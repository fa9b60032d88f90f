/*
 * Runs programs by fork and exec, follows them with waitpid and looks into processes through
 * /proc. Running, WaitForExit, Terminate and Kill learn of a child's end through Reap, which
 * collects its status once and keeps it. PrivateXServer runs Xvfb as such a child and gets the
 * display number over a pipe that the server inherits.
 */
#include "tests/app/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

namespace kelmira::testing {

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment,
                         const std::string& log_path, int inherited_fd) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The environment is made before the fork: the child only duplicates descriptors and
  // executes.
  // An added variable replaces an inherited one of its name: with both, some programs
  // (Wine, which rebuilds the environment) take the later one.
  std::vector<char*> variables;
  for (const std::string& variable : environment) {
    variables.push_back(const_cast<char*>(variable.c_str()));
  }
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view inherited(*variable);
    const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& added) {
      const size_t name = added.find('=');
      // Compares up to and including the '=', so an added "PATH=x" replaces "PATH=y" but not
      // "PATHEXT=y". An added entry without '=' replaces nothing.
      return name != std::string::npos && inherited.substr(0, name + 1) == std::string_view(added).substr(0, name + 1);
    });
    if (!replaced) variables.push_back(*variable);
  }
  variables.push_back(nullptr);
  // Close-on-exec applies to this descriptor only; the copies that dup2 makes in the child lack
  // the flag and survive the exec.
  const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) return false;
  pid = fork();
  if (pid == 0) {
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    // Clears close-on-exec in the child alone, so the parent's descriptor keeps the flag.
    if (inherited_fd >= 0) fcntl(inherited_fd, F_SETFD, 0);
    execvpe(args[0], args.data(), variables.data());
    // Reached only when the exec fails. _exit leaves stdio buffers copied from the parent
    // unwritten; the parent sees exit code 127.
    _exit(127);
  }
  close(log);
  ended = false;
  return pid > 0;
}

// True once the process has ended. With WNOHANG it returns at once, with 0 it blocks. The check of
// `ended` matters: a reaped pid may be reused by the system, so it must not be waited for or
// signalled again.
bool ChildProcess::Reap(int options) {
  if (pid <= 0 || ended) return ended;
  int status = 0;
  const pid_t result = waitpid(pid, &status, options);
  if (result != pid) return false;
  ended = true;
  signaled = WIFSIGNALED(status);
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

bool ChildProcess::Running() { return pid > 0 && !Reap(WNOHANG); }

// Polls every 10 ms and looks at the process before the clock, so a timeout of 0 still notices one
// that has ended.
std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Reap(WNOHANG)) {
    if (pid <= 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (signaled) return std::nullopt;
  return exit_code;
}

void ChildProcess::Terminate(std::chrono::milliseconds grace) {
  if (pid <= 0 || ended) return;
  kill(pid, SIGTERM);
  // WaitForExit also returns nothing when SIGTERM itself ended the process; `ended` tells that
  // apart from a timeout.
  if (!WaitForExit(grace) && !ended) Kill();
}

void ChildProcess::Kill() {
  if (pid > 0 && !ended) {
    kill(pid, SIGKILL);
    // Blocks until the process is gone, so no zombie remains.
    Reap(0);
  }
}

PrivateXServer::~PrivateXServer() { server.Terminate(std::chrono::seconds(5)); }

PrivateXServer::PrivateXServer(int width, int height, const std::string& log_path, int depth,
                               const std::vector<std::string>& extra) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  // -displayfd has the server pick a free display number and write it to the pipe once it
  // accepts connections.
  std::vector<std::string> arguments = {"Xvfb", "-displayfd", std::to_string(pipe_fds[1]),
                                        "-screen", "0", screen, "-nolisten", "tcp"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  const bool started = server.Start(arguments, {}, log_path, pipe_fds[1]);
  // With this copy open, the read below would never see the end of the pipe if the server died.
  close(pipe_fds[1]);
  if (started) {
    std::string number;
    pollfd wait_for{pipe_fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
      // Waits in slices of 100 ms so that the deadline is checked in between.
      if (poll(&wait_for, 1, 100) <= 0) continue;
      char buffer[16];
      const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      number.append(buffer, got);
    }
    // The number may arrive in pieces and counts only once its newline is there: "7\n" gives ":7".
    if (number.find('\n') != std::string::npos) {
      display_name = ":" + number.substr(0, number.find('\n'));
    }
  }
  close(pipe_fds[0]);
}

// Linux keeps at most 15 characters of a thread's name, so a longer `name` matches nothing. If the
// directory cannot be opened, the count is 0.
int ThreadsNamed(pid_t pid, const std::string& name) {
  std::error_code error;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string thread_name;
    if (std::getline(comm, thread_name) && thread_name == name) ++count;
  }
  return count;
}

std::vector<std::string> OpenFiles(pid_t pid) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code link_error;
    const auto target = std::filesystem::read_symlink(entry.path(), link_error);
    // A descriptor may be closed between the listing and this read; it is then left out. Pipes and
    // sockets are listed too, under names such as "pipe:[123]".
    if (!link_error) files.push_back(target.string());
  }
  return files;
}

}  // namespace kelmira::testing
