// The cache folders, digests, percents and file names both downloads share.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <map>

#include "common/os_error.hpp"
#include "common/user_home.hpp"
#include "common/sha256.hpp"
#include "common/utf8.hpp"
#include "native_download/native_download.hpp"

namespace dz::native_download {
namespace fs = std::filesystem;
namespace {

std::string not_private(const fs::path& folder) {
  return fmt::format("update cache folder is not private to this user: {}", folder.string());
}

// Creates one folder 0700, or accepts an existing one only when it is a real
// folder (not a link) owned by this user; its mode is then narrowed to 0700.
Status ensure_private_folder(const fs::path& folder) {
  // An existing entry is no error yet; the checks below decide whether it is acceptable.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Err(os_error_text(errno));
  struct stat info;
  // lstat describes a link itself rather than its target, so a link to a folder fails the S_ISDIR
  // test.
  if (::lstat(folder.c_str(), &info) != 0) return Err(os_error_text(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return Err(not_private(folder));
  // 0077 covers the group and other bits: a folder of mode 0755 leaves 0055 and is narrowed, one
  // of mode 0700 needs no chmod.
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

Json to_json(const DownloadedFile& file) {
  Json out = Json::object();
  out["path"] = file.path;
  out["sha256"] = file.sha256;
  out["sizeBytes"] = file.sizeBytes;
  return out;
}

// Only composes the path; unlike update_cache_dir it creates and checks nothing, so the folder may
// not exist.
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
  // Missing parents are created with default modes; just the two levels below get the private
  // treatment. The base must come first, since mkdir makes a single level and `sub` lies inside
  // it.
  fs::create_directories(temp, ec);
  if (ec) return Err(os_error_text(ec));
  fs::path base = temp / "DeziZovav";
  if (auto ready = ensure_private_folder(base); !ready) return Err(std::move(ready.error()));
  fs::path folder = base / fs::path(sub);
  if (auto ready = ensure_private_folder(folder); !ready) return Err(std::move(ready.error()));
  return folder;
}

Result<std::string> sha256_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(fmt::format("打开文件失败：{}", os_error_text(errno)));
  Sha256 digest;
  std::vector<uint8_t> block(65536);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close(), which may overwrite errno.
      const int error = errno;
      ::close(fd);
      return Err(fmt::format("读取文件失败：{}", os_error_text(error)));
    }
    if (n == 0) break;
    digest.update(std::span(block.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return digest.hex();
}

// Stops at 95 even when everything is written: 500 of 1000 bytes give 47500 / 1000 = 47, and 1000
// of 1000 give 95. With an unknown or zero total it shows 10 as soon as any byte has arrived.
uint8_t download_percent(uint64_t written, std::optional<uint64_t> total) {
  if (total && *total > 0) {
    // The product is formed in 128 bits because written * 95 can exceed 64 bits; a larger result
    // is capped instead of wrapping round to a small percent.
    const unsigned __int128 product = static_cast<unsigned __int128>(written) * 95u;
    const uint64_t saturated = product > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(product);
    return static_cast<uint8_t>(std::min<uint64_t>(95, saturated / *total));
  }
  return written > 0 ? 10 : 0;
}

// Keeps ASCII letters, digits, '-', '.' and '_'; "a b/é.zip" becomes "a_b__.zip". An empty name
// stays empty.
std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t at = 0;
  while (at < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[at]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
      ++at;
      continue;
    }
    // One '_' for the whole character, whatever its encoded length.
    size_t next = at + 1;
    while (next < name.size() && !utf8::is_char_boundary(name, next)) ++next;
    // For a malformed sequence only its first byte is consumed, so the bytes after it are judged
    // on their own.
    if (!utf8::is_valid(name.substr(at, next - at))) next = at + 1;
    out.push_back('_');
    at = next;
  }
  return out;
}

// "setup.zip" becomes "setup.zip.partial" and "setup" becomes "setup.download.partial". The file
// stays in the output's folder, so the final rename need not cross file systems.
fs::path partial_path(const fs::path& output) {
  const fs::path name = output.filename();
  std::string extension = name.extension().string();
  std::string stem = name.stem().string();
  if (!extension.empty()) extension.erase(0, 1);
  if (extension.empty() || !utf8::is_valid(extension)) {
    extension = "download";
    stem = name.string();
    // Reached with a bare trailing dot or an extension that is not valid UTF-8: the extension is
    // dropped, so "setup." also gives "setup.download.partial".
    if (!name.extension().empty()) stem = name.stem().string();
  }
  return output.parent_path() / (stem + "." + extension + ".partial");
}

// `mutex_` guards just the flag and is free while the lock is held, so a holder may release it
// from another thread. It is not recursive: a holder that calls lock() again waits for its own
// release.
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

// The deadline is on the steady clock, so changes to the system time do not stretch or shorten the
// wait. A wait of zero acts like try_lock().
bool CacheFileLock::try_lock_for(std::chrono::milliseconds wait) {
  std::unique_lock guard(mutex_);
  if (!released_.wait_until(guard, std::chrono::steady_clock::now() + wait, [this] { return !held_; })) return false;
  held_ = true;
  return true;
}

void CacheFileLock::unlock() {
  {
    // The guard ends before the notification, so the woken thread does not run straight into a
    // mutex still held here. Waking one waiter is enough, as only one can take the lock.
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  released_.notify_one();
}

// Callers naming the same path share one lock, within this process only. Normalizing is purely
// textual: "a/./b" and "a/b" meet, but a relative and an absolute spelling of one file do not.
std::shared_ptr<CacheFileLock> cache_file_lock(const fs::path& path) {
  static std::mutex registry_mutex;
  // Allocated once and never deleted, so it stays usable for threads still running while static
  // objects are destroyed at exit.
  static auto* registry = new std::map<std::string, std::shared_ptr<CacheFileLock>>();
  std::lock_guard lock(registry_mutex);
  auto& slot = (*registry)[path.lexically_normal().string()];
  if (!slot) slot = std::make_shared<CacheFileLock>();
  return slot;
}

}  // namespace dz::native_download
