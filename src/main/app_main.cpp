#include "main/app_main.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/line_text.hpp"
#include "common/os_error.hpp"
#include "headless/output.hpp"
#include "headless/run_headless.hpp"
#include "main/app_main_usage.hpp"
#include "main/exit_codes.hpp"

namespace dz {

namespace {

std::string describe_current_exception() {
  try {
    if (auto current = std::current_exception()) std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
  return "terminated";
}

[[noreturn]] void end_with_panic(const std::string& what) {
  // The failure's text may carry a path (a file system error's does): it is
  // escaped like every other line of the output.
  const std::string line = "dezizovav: unexpected failure: " + escape_control_chars(what) + "\n";
  // Unbuffered and async-signal-safe: the line gets out whatever state stdio is in.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::fflush(stdout);
  std::_Exit(kPanicExitCode);
}

[[noreturn]] void on_terminate() { end_with_panic(describe_current_exception()); }

[[noreturn]] void end_run(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Device jobs that outlived their waits may still run: end at once,
  // without running the destructors of objects they may be using.
  std::_Exit(code);
}

}  // namespace

void install_panic_handler() { std::set_terminate(on_terminate); }

int app_main(int argc, char** argv, const headless::HeadlessTimings& timings, DesktopRunner desktop) {
  install_panic_handler();
  headless::prepare_output_streams();
  try {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The usage or version text: one nobody can read is no success.
    int write_error = 0;
    auto out = [&write_error](const std::string& line) -> Status {
      write_error = headless::write_stdout_line(line);
      if (write_error) return Err(os_error_text(write_error));
      return {};
    };
    if (auto code = answer_start_questions(args, out, headless::write_stderr_line)) {
      if (write_error) headless::write_stderr_line("dezizovav: cannot write to standard output: " + os_error_text(write_error));
      end_run(*code);
    }
    if (auto code = headless::run_headless(argc, argv, timings)) end_run(*code);
    return desktop(argc, argv);
  } catch (...) {
    end_with_panic(describe_current_exception());
  }
}

}  // namespace dz
