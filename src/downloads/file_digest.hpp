#pragma once
// The digest of a downloaded file.
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace dz::downloads {

// SHA-256 as 64 lower-case hex digits; "打开文件失败：{}" / "读取文件失败：{}".
Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace dz::downloads
