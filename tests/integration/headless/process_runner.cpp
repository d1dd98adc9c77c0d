#include "process_runner.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dz::testing {

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  ProcessResult result;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return result;

  std::vector<std::string> env_storage;
  // An extra "NAME=value" replaces the parent's NAME (the child would see the first one).
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& extra : options.env) replaced = replaced || name_of(extra) == name_of(entry);
    if (!replaced) env_storage.push_back(std::move(entry));
  }
  for (const auto& extra : options.env) env_storage.push_back(extra);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  if (options.close_stdout_early) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  const int full = options.stdout_on_full_device ? ::open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
  if (options.stdout_on_full_device && full < 0) return result;
  if (options.stderr_on_terminal) {
    // A terminal in place of the pipe: its master is read as the pipe's end
    // was, its slave (raw, so that line feeds stay as they are) is the
    // child's standard error.
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    if (::openpty(&err_pipe[0], &err_pipe[1], nullptr, nullptr, nullptr) != 0) return result;
    termios raw{};
    ::tcgetattr(err_pipe[1], &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(err_pipe[1], TCSANOW, &raw);
    ::fcntl(err_pipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(err_pipe[1], F_SETFD, FD_CLOEXEC);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(full >= 0 ? full : out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (full >= 0) ::close(full);
  if (pid < 0) return result;
  std::thread beside;
  if (options.while_running) beside = std::thread(options.while_running, pid);

  const auto until = std::chrono::steady_clock::now() + options.bound;
  std::vector<pollfd> fds;
  if (out_pipe[0] >= 0) fds.push_back({out_pipe[0], POLLIN, 0});
  fds.push_back({err_pipe[0], POLLIN, 0});
  char buffer[4096];
  while (!fds.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.killed = true;
      break;
    }
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
      ::kill(pid, SIGKILL);
      result.killed = true;
      break;
    }
    for (size_t i = 0; i < fds.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      // A terminal's master reads EIO once the child's side is closed: the end, as a pipe's 0.
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (fds[i].fd == err_pipe[0] ? result.err : result.out).append(buffer, static_cast<size_t>(n));
        ++i;
      } else {
        ::close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<long>(i));
      }
    }
  }
  for (const auto& fd : fds) ::close(fd.fd);
  // Both streams closed, but the child may still run: wait for it within the
  // same bound.
  int status = -1;  // not an exit status: exit_code stays -1 unless waitpid reports one
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, result.killed ? 0 : WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= until) {
        ::kill(pid, SIGKILL);
        result.killed = true;
      } else {
        ::poll(nullptr, 0, 10);
      }
    }
  }
  if (beside.joinable()) beside.join();
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace dz::testing
