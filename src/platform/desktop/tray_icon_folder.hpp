#pragma once
// The tray icon's image lives in a folder of its own process,
// "dezizovav-tray-<pid>" under the user's runtime folder (or the cache folder
// when none is set). The process removes it when it ends, also on SIGTERM and
// SIGINT; folders left behind by processes that were killed outright are
// removed by the next start.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace dz::platform {

inline constexpr std::string_view kTrayFolderPrefix = "dezizovav-tray-";

// "dezizovav-tray-<pid>".
std::string tray_folder_name(pid_t pid);

// Removes every folder "dezizovav-tray-<pid>" directly under `parent` whose
// process no longer runs. Only real folders of this user are touched (never a
// link, a file or another user's folder), and only names whose pid part is a
// plain decimal number. Answers the folders removed.
std::vector<std::filesystem::path> remove_stale_tray_folders(const std::filesystem::path& parent);

}  // namespace dz::platform
