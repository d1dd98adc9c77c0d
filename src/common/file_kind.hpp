#pragma once
// Checks made before a file named by the user is opened for reading whole.
#include <filesystem>
#include <optional>
#include <string>

namespace dz {

// Why the path cannot name a regular file to read, decided without opening
// it: "the path contains a NUL character" (the system would read the path
// only up to it, so another file would be opened), or "not a regular file"
// for a FIFO, socket or device, which could block a reader or act on
// hardware. None for a regular file, a folder (callers have their own text
// for it) and a path that does not exist (the open then fails with the
// system's own text).
std::optional<std::string> unreadable_file_kind(const std::filesystem::path& path);

inline constexpr const char* kNotRegularFile = "not a regular file";

}  // namespace dz
