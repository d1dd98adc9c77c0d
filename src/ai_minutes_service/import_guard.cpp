#include "ai_minutes_service/import_guard.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "ai_minutes_service/session_store.hpp"

namespace dz::ai_minutes {
namespace {

// Longer than any repair a listing makes under the exclusive lock.
constexpr std::chrono::milliseconds kImportLockWait{2000};
constexpr std::string_view kPartialPrefix = ".original.";
constexpr std::string_view kPartialSuffix = ".part";

std::filesystem::path lock_path() { return ai_minutes_root() / kImportLockFileName; }

}  // namespace

std::optional<FileLock> hold_import_running() {
  if (!ensure_ai_minutes_root()) return std::nullopt;
  return FileLock::lock_within(lock_path(), FileLock::Mode::Shared, kImportLockWait);
}

std::optional<FileLock> try_hold_no_import_running() {
  if (!ensure_ai_minutes_root()) return std::nullopt;
  return FileLock::try_lock(lock_path(), FileLock::Mode::Exclusive);
}

std::filesystem::path import_partial_path(const std::filesystem::path& copy) {
  return copy.parent_path() / ("." + copy.filename().string() + std::string(kPartialSuffix));
}

bool is_import_partial_name(std::string_view name) {
  return name.size() > kPartialPrefix.size() + kPartialSuffix.size() && name.starts_with(kPartialPrefix) &&
         name.ends_with(kPartialSuffix);
}

void remove_import_partials(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  const int fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!is_import_partial_name(entry->d_name)) continue;
    struct stat info;
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
      (void)::unlinkat(fd, entry->d_name, 0);
    }
  }
}

}  // namespace dz::ai_minutes
