/*
 * Resolves the link /proc/self/exe, swaps the file name for the desktop program's and execs the
 * result; a failed lookup and a failed exec fall through to the same error line and exit code.
 */
#include "main/desktop_program.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "main/exit_codes.hpp"

namespace dz {

Result<std::filesystem::path> desktop_program_path() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Err("cannot find the running program: " + ec.message());
  return self.parent_path() / kDesktopProgramName;
}

int start_desktop_program(int, char** argv) {
  std::string failure;
  if (auto path = desktop_program_path(); !path) {
    failure = path.error();
  } else {
    // A successful execv discards this image together with its stdio buffers, so text still
    // waiting in them would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(path->c_str(), argv);
    failure = "cannot start " + path->string() + ": " + std::strerror(errno);
  }
  const std::string line = "dezizovav: failed to run RQ52 Tools: " + failure + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  return kPanicExitCode;
}

}  // namespace dz
