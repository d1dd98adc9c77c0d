#pragma once
// OTA images (".bin", beginning "AOTA"), the version files that lie beside an
// image, and the ".fw" single-file container ("ACTTEST0") with its directory
// of CRC-protected files.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "upgrade_service/firmware_files/firmware_inspection.hpp"

namespace dz::upgrade {

struct FirmwareVersionInfo {
  std::string source;
  std::optional<std::string> target;
  std::optional<std::string> version_code;
  std::optional<std::string> version_name;
  std::optional<std::string> payload;
};

// "key=value" lines of a "fw_ver.txt"; source "fw_ver.txt".
FirmwareVersionInfo parse_fw_ver_txt(std::string_view text);

// The trimmed text between the first <tag> and the next </tag>, when not empty.
std::optional<std::string> xml_tag_text(std::string_view text, std::string_view tag);

// The version files in the image's folder: "fw_ver.txt", else "firmware.xml",
// else source "AOTA bin". Never fails.
FirmwareVersionInfo version_from_aota(std::string_view image_path);

// The "S2804" version name of an "atttest.bin" text, when it has one.
std::optional<std::string> atttest_version_name(std::string_view text);

bool is_ota_image(std::span<const uint8_t> bytes);

// A validated directory entry of a ".fw" container.
struct FwContainerEntry {
  std::string name;
  uint32_t offset = 0;
  uint32_t length = 0;
};

// Checks the header and every directory entry (bounds and CRC-32).
Result<std::vector<FwContainerEntry>> parse_fw_container(std::span<const uint8_t> bytes);

// The ".bin" inspection (never called with target 6).
Result<InspectedFirmware> inspect_ota_image(std::string_view path, uint8_t target);

// The ".fw" inspection (never called with target 6).
Result<InspectedFirmware> read_fw_container(std::string_view path, uint8_t target, bool require_payload);

}  // namespace dz::upgrade
