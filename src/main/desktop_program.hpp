#pragma once
// The desktop path of dezizovav: the desktop program beside it takes over.

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace dz {

inline constexpr std::string_view kDesktopProgramName = "dezizovav-desktop";

// The desktop program in the folder of the running executable (never looked
// for anywhere else: not on PATH, not in the working folder).
Result<std::filesystem::path> desktop_program_path();

// Replaces this process with the desktop program, with the same arguments,
// environment and standard streams. Returns only when that fails: then one
// line on standard error and exit code 101, as for a failed run.
int start_desktop_program(int argc, char** argv);

}  // namespace dz
