/*
 * Judges a path by stat alone; because stat follows links, a link to a device is refused just as
 * the device is.
 */
#include "common/file_kind.hpp"

#include <sys/stat.h>

namespace dz {

std::optional<std::string> unreadable_file_kind(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return "the path contains a NUL character";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return std::nullopt;
  return std::string(kNotRegularFile);
}

}  // namespace dz
