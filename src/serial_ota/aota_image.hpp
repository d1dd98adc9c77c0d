#pragma once
// Finding the OTA image inside a firmware file, and the board name its
// header area may carry.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace dz::serial_ota {

struct AotaImage {
  size_t offset = 0;    // p, where the image starts in the file
  uint32_t length = 0;  // L
};

// The image of a file's bytes, or the texts for a file without one, a short
// header, or a length below 1024 or beyond the file.
Result<AotaImage> locate_aota_image(std::span<const uint8_t> file);

// The text between "<board_name>" and "</board_name>" within the first
// 64 KiB, trimmed; none without both tags.
std::optional<std::string> firmware_board_name(std::span<const uint8_t> image);

// The whole file, when it is a regular file: "读取固件失败 {}: {}".
Result<std::vector<uint8_t>> read_firmware_file(const std::string& path);

}  // namespace dz::serial_ota
