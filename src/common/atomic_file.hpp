#pragma once
// Whole-file writes that never leave a half-written file: the bytes go to a
// temporary file in the same folder, are flushed to disk, and the temporary
// file is then renamed (or linked) into place.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace dz {

enum class IfExists { Replace, Fail };

// Writes `data` to `path` atomically. With IfExists::Fail an existing file is
// left alone and the result is std::errc::file_exists. On any failure the
// temporary file is removed and the target is untouched.
std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                  IfExists if_exists = IfExists::Replace);

}  // namespace dz
