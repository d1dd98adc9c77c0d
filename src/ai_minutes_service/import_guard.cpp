/*
 * Builds and recognises the hidden names of unfinished import copies, and clears a folder of them
 * by testing each entry's name and then its file type.
 */
#include "ai_minutes_service/import_guard.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/folder_listing.hpp"

namespace dz::ai_minutes {
namespace {

constexpr std::string_view kPartialPrefix = ".original.";
constexpr std::string_view kPartialSuffix = ".part";

}  // namespace

std::filesystem::path import_partial_path(const std::filesystem::path& copy) {
  return copy.parent_path() / ("." + copy.filename().string() + std::string(kPartialSuffix));
}

bool is_import_partial_name(std::string_view name) {
  // The strict comparison demands at least one character between the two: ".original.wav.part" has
  // 18 against 10 + 5 and passes, ".original..part" has exactly 15 and does not.
  return name.size() > kPartialPrefix.size() + kPartialSuffix.size() && name.starts_with(kPartialPrefix) &&
         name.ends_with(kPartialSuffix);
}

void remove_import_partials(const std::filesystem::path& folder) {
  const FolderListing dir = open_folder_listing(folder);
  if (!dir) return;
  // The descriptor belongs to the open listing, so it must not be closed here.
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
