#include "app_log/pending_exports.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "app_log/app_dirs.hpp"
#include "common/file_lock.hpp"
#include "common/folder_listing.hpp"
#include "common/write_all_at.hpp"

namespace dz::app_log {
namespace fs = std::filesystem;
namespace {

// A marker is made under a name ending in kNewSuffix, locked, filled and only
// then renamed to end in kMarkerSuffix; the lock goes with it.
constexpr std::string_view kNewSuffix = ".new";
constexpr std::string_view kMarkerSuffix = ".pending";
// More than any path the system takes.
constexpr size_t kMaxMarkerBytes = 8192;

std::string random_name() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (int i = 0; i < 16; ++i) out.push_back(kDigits[rng() % 36]);
  return out;
}

bool write_all_at_start(int fd, std::string_view text) { return ::ftruncate(fd, 0) == 0 && write_all_at(fd, text, 0); }

// The marker of one export, held (locked) while the export writes.
class PendingExport {
 public:
  static std::optional<PendingExport> make() {
    auto dir = ensure_app_subdir(kPendingExportsDir);
    if (!dir) return std::nullopt;
    const std::string name = random_name();
    const fs::path fresh = *dir / (name + std::string(kNewSuffix));
    const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    auto lock = FileLock::try_lock_open_file(fd);
    if (!lock) {
      ::unlink(fresh.c_str());
      return std::nullopt;
    }
    const fs::path marker = *dir / (name + std::string(kMarkerSuffix));
    if (::rename(fresh.c_str(), marker.c_str()) != 0) {
      ::unlink(fresh.c_str());
      return std::nullopt;
    }
    return PendingExport(std::move(*lock), marker);
  }
  PendingExport(PendingExport&&) = default;
  ~PendingExport() {
    if (!marker_.empty()) ::unlink(marker_.c_str());
  }
  // The temporary file the export is about to make.
  void note(const fs::path& temporary) { (void)write_all_at_start(lock_.fd(), fs::absolute(temporary).string()); }

 private:
  PendingExport(FileLock lock, fs::path marker) : lock_(std::move(lock)), marker_(std::move(marker)) {}
  FileLock lock_;
  fs::path marker_;
};

std::string read_marker(int fd) {
  std::string text(kMaxMarkerBytes, '\0');
  const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// The temporary file a dead export's marker names, when it is one.
void remove_temporary(const std::string& named) {
  if (named.empty() || named.size() >= kMaxMarkerBytes || named.find('\0') != std::string::npos) return;
  const fs::path temporary(named);
  if (!temporary.is_absolute() || !temporary.has_parent_path()) return;
  const std::string name = temporary.filename().string();
  // ".x.md.<ten>.tmp" is a temporary name of "x.md" in the same folder.
  if (name.size() <= 16 || name.front() != '.') return;
  const fs::path target = temporary.parent_path() / name.substr(1, name.size() - 16);
  if (!is_temporary_name_of(name, target)) return;
  struct stat info;
  if (::lstat(temporary.c_str(), &info) == 0 && S_ISREG(info.st_mode)) (void)::unlink(temporary.c_str());
}

}  // namespace

std::error_code write_export_file(const fs::path& path, std::string_view data, IfExists if_exists) {
  auto pending = PendingExport::make();
  TemporaryNamed named;
  if (pending) named = [&pending](const fs::path& temporary) { pending->note(temporary); };
  return write_file_atomic(path, data, if_exists, named);
}

void sweep_pending_exports() {
  const fs::path dir = app_data_dir() / kPendingExportsDir;
  // A link in place of the folder is not followed: its files are no markers.
  const FolderListing listing = open_folder_listing(dir);
  if (!listing) return;
  const int dir_fd = ::dirfd(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    const bool marker = name.ends_with(kMarkerSuffix);
    if (!marker && !name.ends_with(kNewSuffix)) continue;
    const int fd = ::openat(dir_fd, entry->d_name, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    auto lock = FileLock::try_lock_open_file(fd);
    if (!lock) continue;  // a live export, or not a file of ours
    if (marker) remove_temporary(read_marker(lock->fd()));
    (void)::unlinkat(dir_fd, entry->d_name, 0);
  }
}

}  // namespace dz::app_log
