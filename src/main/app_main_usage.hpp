#pragma once
// The start-up's own answers, given before any mode runs or any window is
// built: --help/-h and --version, and a first argument that looks like a
// headless mode but names none (a script's typo would otherwise start the
// window, where the script then waits for ever).
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "headless/output.hpp"

namespace dz {

// The program's version, as the build names it.
std::string_view program_version();

// Decides on `args` (the arguments after the program's name). Not answered:
// nullopt, and nothing is printed. Answered: the exit code; the usage or
// version text goes to `out` line by line (the first line that cannot be
// written ends it, with kWriteFailedExitCode), the failure line to `fail`.
std::optional<int> answer_start_questions(std::span<const std::string> args, const headless::LineSink& out,
                                          const headless::NoteSink& fail);

}  // namespace dz
