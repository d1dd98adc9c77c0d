#pragma once
// Scratch folders for tests. Every process has its own root, made with
// mkdtemp under $TMPDIR (or /tmp) and removed when the process ends, so suites
// that run at the same time (two build folders, a plain and a sanitizer build,
// several copies of one test) never read or delete each other's files.
#include <filesystem>
#include <string_view>

namespace dz::scratch {

// This process's root, made on first use.
const std::filesystem::path& root();

// A fresh, empty folder `name` (a relative path) inside the process's root.
std::filesystem::path fresh_dir(std::string_view name);

// A new folder inside the process's root whose name starts with `tag`, made by
// mkdtemp: every call gives another folder, for fixtures that may run twice.
std::filesystem::path new_dir(std::string_view tag);

}  // namespace dz::scratch
