#pragma once
// The headless command line: when the first argument is exactly one of the
// fourteen mode names, that mode runs to its end, prints its result lines and
// the run is taken with exit code 0, or 1 after "HEADLESS_FAIL {}" on
// standard error. Any other command line is not taken and nothing is printed.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "headless/modes.hpp"
#include "headless/output.hpp"

namespace dz::headless {

// The mode names, in table order.
std::span<const std::string_view> headless_mode_names();

// Decides on `args` (the arguments after the program's name). Not taken:
// nullopt. Taken: the exit code; result lines go to `out`, the failure line
// (without its line feed) to `fail`.
std::optional<int> run_headless(std::span<const std::string> args, const LineSink& out, const LineSink& fail,
                                const HeadlessTimings& timings = {});

// The same on the process's arguments and streams.
std::optional<int> run_headless(int argc, char** argv, const HeadlessTimings& timings = {});

}  // namespace dz::headless
