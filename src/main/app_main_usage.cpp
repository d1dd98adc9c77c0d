/*
 * Answers help, version and mistyped mode names from the first argument alone, and leaves every
 * other command line to the caller. The usage text and the failure line both draw on the headless
 * mode table, so a mode added there appears in both. Output goes through the sinks passed in, and
 * a failed write changes the exit code.
 */
#include "main/app_main_usage.hpp"

#include <fmt/format.h>
#include <string_view>

#include "common/cli_options.hpp"
#include "headless/output_format.hpp"
#include "headless/run_headless.hpp"
#include "main/exit_codes.hpp"

namespace dz {

namespace {

// The closing hyphen matters: a bare "--headless" does not match and is not reported as an unknown
// mode.
constexpr std::string_view kHeadlessPrefix = "--headless-";

void print_usage(const headless::LineSink& out, Status& written) {
  auto line = [&](const std::string& text) {
    // After the first failed write the remaining lines are skipped, and `written` keeps that first
    // failure.
    if (written) written = out(text);
  };
  line("Usage: dezizovav [MODE [OPTIONS...]]");
  line("       dezizovav MODE --help");
  line("       dezizovav --help | -h | --version");
  line("");
  line("Without a mode, opens the DeziZovav window. A mode runs one device, screen,");
  line("serial or upgrade operation without a window: result lines go to standard");
  line("output and the exit code is 0; a failure prints \"HEADLESS_FAIL <text>\" on");
  line("standard error and exits 1 (101 is an internal fault). MODE --help lists the");
  line("mode's options with their values and defaults.");
  line("");
  line("Modes:");
  for (const headless::ModeSpec* mode : headless::headless_modes()) {
    const std::string options = cli::synopsis(mode->options);
    // The separating space is left out when a mode has no options, so its line has no trailing
    // blank.
    line(fmt::format("  {}{}{}", mode->name, options.empty() ? "" : " ", options));
    line(fmt::format("      {}", mode->summary));
  }
}

bool is_mode_name(std::string_view arg) {
  for (std::string_view name : headless::headless_mode_names()) {
    if (name == arg) return true;
  }
  return false;
}

std::string mode_list() {
  std::string list;
  for (std::string_view name : headless::headless_mode_names()) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

}  // namespace

std::string_view program_version() { return DZ_PROGRAM_VERSION; }

std::optional<int> answer_start_questions(std::span<const std::string> args, const headless::LineSink& out,
                                          const headless::NoteSink& fail) {
  // This must come before front(), which is undefined on an empty span.
  if (args.empty()) return std::nullopt;
  const std::string& first = args.front();
  if (first == "--help" || first == "-h") {
    Status written;
    print_usage(out, written);
    return written ? 0 : kWriteFailedExitCode;
  }
  if (first == "--version") return out(fmt::format("dezizovav {}", program_version())) ? 0 : kWriteFailedExitCode;
  // A known mode falls through to nullopt, even with --help after it.
  if (first.starts_with(kHeadlessPrefix) && !is_mode_name(first)) {
    // The argument comes from the caller: its control characters are
    // escaped, as in result lines, so that it cannot add a line of its own.
    fail(headless::failure_line(fmt::format("unknown headless mode {}; modes: {}", first, mode_list())));
    return 1;
  }
  return std::nullopt;
}

}  // namespace dz
