#include "downloads/cache_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <map>

#include "common/os_error.hpp"
#include "common/user_home.hpp"

namespace dz::downloads {
namespace fs = std::filesystem;
namespace {

std::string not_private(const fs::path& folder) {
  return fmt::format("update cache folder is not private to this user: {}", folder.string());
}

// Creates one folder 0700, or accepts an existing one only when it is a real
// folder (not a link) owned by this user; its mode is then narrowed to 0700.
Status ensure_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Err(os_error_text(errno));
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0) return Err(os_error_text(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return Err(not_private(folder));
  if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return Err(not_private(folder));
  return {};
}

// The current user's temporary folder: $TMPDIR when set, else the user's
// cache folder ($XDG_CACHE_HOME when absolute, else ~/.cache). Never the
// shared /tmp, where the first user to create the folder would own it.
Result<fs::path> user_temp_dir() {
  if (const char* temp = env_nonempty("TMPDIR")) return fs::path(temp);
  if (const char* cache = env_nonempty("XDG_CACHE_HOME"); cache && fs::path(cache).is_absolute()) {
    return fs::path(cache);
  }
  const fs::path home = home_dir();
  if (home.empty() || !home.is_absolute()) return Err(os_error_text(ENOENT));
  return home / ".cache";
}

}  // namespace

Result<fs::path> update_cache_path(std::string_view sub) {
  auto root = user_temp_dir();
  if (!root) return Err(std::move(root.error()));
  return *root / "DeziZovav" / fs::path(sub);
}

Result<fs::path> update_cache_dir(std::string_view sub) {
  auto root = user_temp_dir();
  if (!root) return Err(std::move(root.error()));
  const fs::path& temp = *root;
  std::error_code ec;
  fs::create_directories(temp, ec);
  if (ec) return Err(os_error_text(ec));
  fs::path base = temp / "DeziZovav";
  if (auto ready = ensure_private_folder(base); !ready) return Err(std::move(ready.error()));
  fs::path folder = base / fs::path(sub);
  if (auto ready = ensure_private_folder(folder); !ready) return Err(std::move(ready.error()));
  return folder;
}

void CacheFileLock::lock() {
  std::unique_lock guard(mutex_);
  released_.wait(guard, [this] { return !held_; });
  held_ = true;
}

bool CacheFileLock::try_lock() {
  std::lock_guard guard(mutex_);
  if (held_) return false;
  held_ = true;
  return true;
}

bool CacheFileLock::try_lock_for(std::chrono::milliseconds wait) {
  std::unique_lock guard(mutex_);
  if (!released_.wait_until(guard, std::chrono::steady_clock::now() + wait, [this] { return !held_; })) return false;
  held_ = true;
  return true;
}

void CacheFileLock::unlock() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  released_.notify_one();
}

std::shared_ptr<CacheFileLock> cache_file_lock(const fs::path& path) {
  static std::mutex registry_mutex;
  static auto* registry = new std::map<std::string, std::shared_ptr<CacheFileLock>>();
  std::lock_guard lock(registry_mutex);
  auto& slot = (*registry)[path.lexically_normal().string()];
  if (!slot) slot = std::make_shared<CacheFileLock>();
  return slot;
}

}  // namespace dz::downloads
