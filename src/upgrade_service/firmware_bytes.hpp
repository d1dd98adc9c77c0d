#pragma once
// Reading a firmware file whole, and the SHA-256 that inspection reports.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace dz::upgrade {

// The file's bytes; fails with "打开或读取固件文件失败：{}" (the system's
// text) or, for an empty file, "固件文件为空".
Result<std::vector<uint8_t>> read_firmware_bytes(const std::filesystem::path& path);

// 64 lower-case hexadecimal characters.
std::string sha256_hex(std::span<const uint8_t> bytes);

// The same digest over bytes that arrive in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const uint8_t> bytes);
  std::string hex();  // ends the digest

 private:
  struct Context;
  Context* ctx_;
};

// The last component of the path when it is valid UTF-8, else `fallback`.
std::string file_name_or(const std::filesystem::path& path, std::string_view fallback);

}  // namespace dz::upgrade
