#pragma once
// The per-user data folder and its subfolders ("logs", "diagnostics",
// "captures", "ai-minutes").
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace dz::app_log {

// Where the per-user data folder lives: $LOCALAPPDATA/DeziZovav when that is
// set; otherwise the XDG data folder ($XDG_DATA_HOME or ~/.local/share) with
// "DeziZovav"; the system temporary folder with "DeziZovav" only as the last
// resort. Only computes the path; never fails.
std::filesystem::path app_data_dir();

// Creates `app_data_dir()/name` with every missing parent and returns it. A
// data folder that this program creates itself (outside LOCALAPPDATA) is
// private to the user (mode 0700); in the shared temporary folder it is
// refused when it belongs to another user. The error is the system's text.
Result<std::filesystem::path> ensure_app_subdir(std::string_view name);

}  // namespace dz::app_log
