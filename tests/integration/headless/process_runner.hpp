#pragma once
// Runs a program as a child process with extra environment, collects its
// standard output and standard error and its exit code, and kills it (by its
// pid) when it outlives a generous bound.
#include <chrono>
#include <functional>
#include <sys/types.h>
#include <string>
#include <vector>

namespace dz::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
  bool killed = false;
};

struct ProcessOptions {
  std::vector<std::string> env;          // "NAME=value" added to the parent's environment
  bool close_stdout_early = false;       // the reader of standard output goes away at once
  bool stdout_on_full_device = false;    // standard output is /dev/full
  bool stderr_on_terminal = false;       // standard error is a pseudo-terminal (read back as `err`)
  // Runs on a thread of its own while the child runs (given its pid), and
  // is joined before run_process returns; it may send the child signals.
  std::function<void(pid_t)> while_running;
  std::chrono::seconds bound{60};
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// Lines of a text, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace dz::testing
