#pragma once
// A folder opened for listing its entries, never through a link: clean-ups
// that remove what they find in a folder of their own must not follow a link
// in its place out to another one.
#include <dirent.h>

#include <filesystem>
#include <memory>

namespace dz {

using FolderListing = std::unique_ptr<DIR, int (*)(DIR*)>;

// The folder at `path` open for readdir, or an empty listing when it is
// missing, no folder, or a link.
FolderListing open_folder_listing(const std::filesystem::path& path);

}  // namespace dz
