#pragma once
// Reading a firmware file whole, and the SHA-256 that inspection reports.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/sha256.hpp"
#include "upgrade_service/firmware_files/zip/zip_archive.hpp"

namespace dz::upgrade {

inline constexpr const char* kFileTooLarge = "file too large";

// The file's bytes; fails with "打开或读取固件文件失败：{}" (the system's
// text, or "file too large" past `max_bytes`, checked before reading) or, for
// an empty file, "固件文件为空".
Result<std::vector<uint8_t>> read_firmware_bytes(const std::filesystem::path& path,
                                                 uint64_t max_bytes = zip::kMaxFirmwareBytes);

// The payload digests that inspection reports (64 lower-case hexadecimal
// characters), over whole bytes or bytes that arrive in pieces.
using dz::sha256_hex;
using dz::Sha256;

// The last component of the path when it is valid UTF-8, else `fallback`.
std::string file_name_or(const std::filesystem::path& path, std::string_view fallback);

}  // namespace dz::upgrade
