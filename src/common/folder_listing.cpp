/*
 * Opens the folder by descriptor first, since opendir has no flag to refuse a link.
 */
#include "common/folder_listing.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace dz {

FolderListing open_folder_listing(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return FolderListing(nullptr, ::closedir);
  FolderListing listing(::fdopendir(fd), ::closedir);
  // fdopendir takes over fd only on success.
  if (!listing) ::close(fd);
  return listing;
}

}  // namespace dz
