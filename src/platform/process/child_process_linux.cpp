/*
 * Starts a child with both output streams on pipes and owns its process id and the two read ends
 * until each is given up. A positive pid_ means the child is not yet reaped: kill() and the
 * destructor act only then, and wait() clears it. The read ends are independent of that, so output
 * can still be read after wait(), but wait() does not drain them, and a child blocked on a full
 * pipe never ends.
 */
#include "platform/process/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <utility>

#include "common/os_error.hpp"

extern char** environ;

namespace dz::platform {

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv) {
  if (argv.empty()) return Err(os_error_text(EINVAL));
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Err(os_error_text(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    // Saved first, since close() may overwrite errno.
    const int error = errno;
    ::close(out[0]);
    ::close(out[1]);
    return Err(os_error_text(error));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates lose the close-on-exec flag, so the child keeps these two and none of the
  // original pipe ends.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent's write ends must be closed too, or reading would never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return Err(os_error_text(rc));
  }
  ChildProcess child;
  child.pid_ = pid;
  child.stdout_fd_ = out[0];
  child.stderr_fd_ = err[0];
  return child;
}

// The emptied source has nothing to kill or close, which lets start() move its local object into
// the result.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      terminating_signal_(std::exchange(other.terminating_signal_, 0)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    this->~ChildProcess();
    pid_ = std::exchange(other.pid_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
    terminating_signal_ = std::exchange(other.terminating_signal_, 0);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill();
    (void)wait();
  }
  close_pipes();
}

void ChildProcess::close_pipes() {
  if (stdout_fd_ >= 0) ::close(std::exchange(stdout_fd_, -1));
  if (stderr_fd_ >= 0) ::close(std::exchange(stderr_fd_, -1));
}

int ChildProcess::take_stderr() { return std::exchange(stderr_fd_, -1); }

void ChildProcess::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

Result<int> ChildProcess::wait() {
  if (pid_ <= 0) return Err(os_error_text(ECHILD));
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      const int error = errno;
      pid_ = -1;
      return Err(os_error_text(error));
    }
  }
  // Once reaped, the number may be reused for another process, so it must not be signalled again;
  // a second wait() gives ECHILD.
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  terminating_signal_ = WTERMSIG(status);
  // A child ended by SIGKILL (9) gives 137.
  return 128 + terminating_signal_;
}

std::optional<std::string> current_executable() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the length comes from n.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace dz::platform
