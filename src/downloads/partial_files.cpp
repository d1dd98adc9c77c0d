// The partial files of downloads: the writer holds an exclusive advisory lock
// (flock) on its partial file for as long as it writes, so that whoever
// cleans up — the next download of the same file, the parent after its child
// ended, the sweep at start-up — removes only what no live writer holds. A
// second instance of the program may be downloading at that moment.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/file_lock.hpp"
#include "common/folder_listing.hpp"
#include "common/utf8.hpp"
#include "downloads/cache_folders.hpp"
#include "downloads/partial_files.hpp"

namespace dz::downloads {
namespace fs = std::filesystem;
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Unlinks `name` in the folder `dir_fd` (AT_FDCWD for a path) when it can be
// locked and is still the file that was locked.
bool remove_when_lockable(int dir_fd, const char* name) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const auto lock = FileLock::try_lock_open_file(fd);
  struct stat locked, named;
  if (!lock || ::fstat(lock->fd(), &locked) != 0 || !S_ISREG(locked.st_mode) ||
      ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(locked, named)) {
    return false;
  }
  return ::unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT;
}

}  // namespace

bool remove_unless_held(const fs::path& path) { return remove_when_lockable(AT_FDCWD, path.c_str()); }

void remove_stale_partials(std::string_view sub) {
  auto folder = update_cache_path(sub);
  if (!folder) return;
  const FolderListing dir = open_folder_listing(*folder);
  if (!dir) return;
  const int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.ends_with(".partial") && name != ".partial") remove_when_lockable(dir_fd, entry->d_name);
  }
}

fs::path partial_path(const fs::path& output) {
  const fs::path name = output.filename();
  std::string extension = name.extension().string();
  std::string stem = name.stem().string();
  if (!extension.empty()) extension.erase(0, 1);
  if (extension.empty() || !utf8::is_valid(extension)) {
    extension = "download";
    stem = name.string();
    if (!name.extension().empty()) stem = name.stem().string();
  }
  return output.parent_path() / (stem + "." + extension + ".partial");
}

}  // namespace dz::downloads
