#pragma once
// Reading a file named by the user whole, for the batch's manifest and its
// capture copies. Only regular files are read: a folder fails with the
// system's EISDIR text, a FIFO, socket or device with "not a regular file",
// and none of them blocks the reader.
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace dz::ui_batch {

// The file's bytes, or the cause of the failure (the system's error text).
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace dz::ui_batch
