/*
 * Chooses the per-user data folder from the environment and creates subfolders in it. The choice
 * carries its origin along, which decides whether the folder must first be made private and
 * checked for ownership. Nothing is cached, so a changed variable takes effect on the next call.
 */
#include "app_log/app_dirs.hpp"

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/os_error.hpp"
#include "common/user_home.hpp"

namespace dz::app_log {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFolderName = "DeziZovav";

enum class Origin { LocalAppData, UserData, Temp };

struct DataDir {
  fs::path path;
  Origin origin;
};

DataDir locate() {
  if (const char* local = env_nonempty("LOCALAPPDATA")) return {fs::path(local) / kFolderName, Origin::LocalAppData};
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, and the search goes on to the home
  // folder.
  if (const char* xdg = env_nonempty("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute()) {
    return {fs::path(xdg) / kFolderName, Origin::UserData};
  }
  if (fs::path home = home_dir(); !home.empty() && home.is_absolute()) {
    return {home / ".local" / "share" / kFolderName, Origin::UserData};
  }
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return {temp / kFolderName, Origin::Temp};
}

std::string error_from(const std::error_code& ec) { return os_error_text(ec); }

// Makes the data folder itself private when this program creates it, and
// refuses one in the shared temporary folder that is not the user's own.
Status prepare_private(const DataDir& dir) {
  std::error_code ec;
  if (dir.path.has_parent_path()) {
    fs::create_directories(dir.path.parent_path(), ec);
    if (ec) return Err(error_from(ec));
  }
  // The mode is given at creation, so the folder is never open to others in between. An existing
  // folder is accepted with its mode unchanged.
  if (::mkdir(dir.path.c_str(), 0700) != 0 && errno != EEXIST) return Err(os_error_text(errno));
  if (dir.origin != Origin::Temp) return {};
  struct stat info;
  // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
  // test below.
  if (::lstat(dir.path.c_str(), &info) != 0) return Err(os_error_text(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    return Err(fmt::format("{} belongs to another user; {}", dir.path.string(), os_error_text(EACCES)));
  }
  return {};
}

}  // namespace

fs::path app_data_dir() { return locate().path; }

Result<fs::path> ensure_app_subdir(std::string_view name) {
  const DataDir dir = locate();
  if (dir.origin != Origin::LocalAppData) {
    // Must run before create_directories, which would otherwise create the data folder itself with
    // default permissions.
    if (auto ready = prepare_private(dir); !ready) return Err(std::move(ready.error()));
  }
  fs::path sub = dir.path / fs::path(name);
  std::error_code ec;
  fs::create_directories(sub, ec);
  if (ec) return Err(error_from(ec));
  return sub;
}

}  // namespace dz::app_log
