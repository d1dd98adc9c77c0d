#pragma once
// The headless command line: when the first argument is exactly one of the
// fourteen mode names, that mode runs to its end, prints its result lines and
// the run is taken with exit code 0, or 1 after "HEADLESS_FAIL {}" on
// standard error. "--help" or "-h" among a mode's options prints the mode's
// help instead. Any other command line is not taken and nothing is printed.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "headless/modes.hpp"
#include "headless/output.hpp"
#include "headless/timings.hpp"

namespace dz::headless {

// The modes, in the order the program's help lists them.
std::span<const ModeSpec* const> headless_modes();

// Their names, in the same order.
std::span<const std::string_view> headless_mode_names();

// The help of one mode: usage, options with their values and defaults, the
// mode's notes, where results go and the exit codes.
std::vector<std::string> mode_help_lines(const ModeSpec& mode);

// Decides on `args` (the arguments after the program's name). Not taken:
// nullopt. Taken: the exit code; result lines go to `out`, the failure line
// and notes to `err`; `err_is_terminal` tells whether a person reads `err`.
std::optional<int> run_headless(std::span<const std::string> args, const LineSink& out, const NoteSink& err,
                                const HeadlessTimings& timings = {}, bool err_is_terminal = false);

// The same on the process's arguments and streams.
std::optional<int> run_headless(int argc, char** argv, const HeadlessTimings& timings = {});

}  // namespace dz::headless
