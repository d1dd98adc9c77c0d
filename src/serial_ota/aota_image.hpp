#pragma once
// Finding the OTA image inside a firmware file, and the board name its
// header area may carry.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/firmware_bytes.hpp"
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

// The whole file, when it is a regular file of at most `max_bytes` (the
// bound of the HID upgrade's firmware files): "读取固件失败 {}: {}" with the
// system's text, "not a regular file", or "file too large", the last checked
// before anything is read.
Result<std::vector<uint8_t>> read_firmware_file(const std::string& path,
                                                uint64_t max_bytes = kMaxFirmwareBytes);

}  // namespace dz::serial_ota
