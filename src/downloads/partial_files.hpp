#pragma once
// The partial files of downloads: their names, and their removal when no
// running download holds them.
#include <filesystem>
#include <string_view>

namespace dz::downloads {

// Removes the partial file at `path` unless a running download holds it
// (its writer's lock): true when nothing is left there.
bool remove_unless_held(const std::filesystem::path& path);

// Removes every partial file directly in the cache folder `sub` that no
// running download holds: what a download killed with its program, or one
// cut off by a power loss, left behind. A missing folder is left missing.
void remove_stale_partials(std::string_view sub);

// a.exe → a.exe.partial; a → a.download.partial.
std::filesystem::path partial_path(const std::filesystem::path& output);

}  // namespace dz::downloads
