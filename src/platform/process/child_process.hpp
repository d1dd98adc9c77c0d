#pragma once
// A child process started from an argument vector (never through a shell),
// with its standard output and standard error as pipes to us. The child is
// killed and reaped when the object goes away still running, so none is left
// behind.
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/result.hpp"

namespace dz::platform {

class ChildProcess {
 public:
  // Starts argv[0] (a path, or a name looked up in PATH); standard input is
  // inherited. The error is the system's text.
  static Result<ChildProcess> start(const std::vector<std::string>& argv);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The read ends; -1 once taken.
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  // Hands the read end over to the caller, who closes it.
  int take_stderr();

  // Sends SIGKILL; harmless when the child has already ended.
  void kill();
  // Waits for the end: the exit code, or 128 + the signal number.
  Result<int> wait();
  // After wait(): the signal that ended the child, or 0 when it exited.
  int terminating_signal() const { return terminating_signal_; }

 private:
  ChildProcess() = default;
  void close_pipes();
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int terminating_signal_ = 0;
};

// The running program's own executable, for re-running it as a helper.
std::optional<std::string> current_executable();

}  // namespace dz::platform
