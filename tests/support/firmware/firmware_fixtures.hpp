#pragma once
// Builders of firmware files for tests: ".fw" containers with any directory,
// OTA images, and files in a scratch folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dz::upgrade::testing {

// An OTA image: "AOTA" and `size - 4` bytes of filler.
std::vector<uint8_t> ota_image(size_t size = 64, uint8_t fill = 0x5A);

struct FwFile {
  std::string name;             // up to 12 bytes; longer names are cut
  std::vector<uint8_t> data;
  std::optional<uint32_t> offset;  // replaces the computed offset
  std::optional<uint32_t> length;  // replaces the data's length
  std::optional<uint32_t> crc;     // replaces the computed CRC-32
  std::vector<uint8_t> raw_name;   // when set, the 12 name bytes as given
};

// "ACTTEST0", the count (the number of files unless `count` is given), the
// directory at 32 and the files' data from 512 on.
std::vector<uint8_t> fw_container(const std::vector<FwFile>& files, std::optional<uint8_t> count = std::nullopt);

// A fresh, empty folder under the test temporary folder.
std::filesystem::path scratch_dir(std::string_view name);

void write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);
void write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace dz::upgrade::testing
