#pragma once
// Firmware files as bytes: the one bound on their size, and reading one whole.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace dz {

// The largest firmware payload taken from a package or downloaded; single
// firmware files are held to the same bound.
inline constexpr uint64_t kMaxFirmwareBytes = uint64_t{256} << 20;

// The file's bytes; fails with "打开或读取固件文件失败：{}" (the system's
// text, or "file too large" past `max_bytes`, checked before reading) or, for
// an empty file, "固件文件为空".
Result<std::vector<uint8_t>> read_firmware_bytes(const std::filesystem::path& path,
                                                 uint64_t max_bytes = kMaxFirmwareBytes);

// The last component of the path when it is valid UTF-8, else `fallback`.
std::string file_name_or(const std::filesystem::path& path, std::string_view fallback);

}  // namespace dz
