/*
 * Names a process's tray folder after its pid and, by reading that pid back from the names under a
 * parent folder, deletes the folders whose process has ended.
 */
#include "platform/desktop/tray_icon_folder.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace dz::platform {
namespace {

bool process_runs(pid_t pid) {
  // EPERM: the process exists but belongs to someone else.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::string tray_folder_name(pid_t pid) { return std::string(kTrayFolderPrefix) + std::to_string(pid); }

std::vector<std::filesystem::path> remove_stale_tray_folders(const std::filesystem::path& parent) {
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  // A parent that cannot be opened sets ec, so the answer is empty.
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kTrayFolderPrefix)) continue;
    const std::string_view digits = std::string_view(name).substr(kTrayFolderPrefix.size());
    pid_t pid = 0;
    const auto [end_of_number, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // from_chars reads a minus sign, and kill() takes zero or a negative pid as a process group,
    // so only positive ones pass.
    if (digits.empty() || digits[0] == '+' || fault != std::errc() || end_of_number != digits.data() + digits.size() ||
        pid <= 0) {
      continue;
    }
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
    if (process_runs(pid)) continue;
    // Kept apart from ec, so one folder that cannot be deleted does not end the walk.
    std::error_code gone;
    std::filesystem::remove_all(it->path(), gone);
    if (!gone) removed.push_back(it->path());
  }
  return removed;
}

}  // namespace dz::platform
