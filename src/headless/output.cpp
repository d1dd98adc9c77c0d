#include "headless/output.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "common/os_error.hpp"

namespace dz::headless {

int write_stdout_line(const std::string& line) {
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fputc('\n', stdout) != EOF &&
      std::fflush(stdout) == 0) {
    return 0;
  }
  const int error = errno ? errno : EIO;
  std::clearerr(stdout);
  return error;
}

void write_stderr_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

std::string results_not_written(int error_number) {
  return "results could not be written to standard output: " + os_error_text(error_number);
}

Status print_result_line(const std::string& line) {
  if (const int error = write_stdout_line(line)) return Err(results_not_written(error));
  return {};
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void prepare_output_streams() {
  // A standard stream the caller closed stays a missing handle: /dev/null
  // takes its number, so a file or device opened later never receives what
  // is written to that stream.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace dz::headless
