#pragma once
// The downloader of the Windows build: a fixed PowerShell script that streams
// the body into a partial file and renames it when complete, as the Linux
// build's downloader process does. Its inputs reach it only as parameters.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dz::platform {

// The script's fixed text.
std::string_view downloader_script_text();
// The script's file name for a time stamp.
std::string downloader_script_name(int64_t unix_nanos);
// The powershell.exe argument vector (a limit or bound of -1 means none).
std::vector<std::string> downloader_powershell_arguments(const std::string& script_path, const std::string& url,
                                                         const std::string& output, const std::string& partial,
                                                         int64_t limit = -1, int64_t bound = -1);

}  // namespace dz::platform
