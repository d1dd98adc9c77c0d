#pragma once
// What a firmware file is: the record that inspection answers, its JSON form,
// and the inspection entry points that dispatch on the file's extension.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace dz::upgrade {

enum class VersionCompare { kUpgrade, kSame, kDowngrade, kUnknown };

// "upgrade", "same", "downgrade" or "unknown".
std::string_view version_compare_text(VersionCompare compare);

struct FirmwareInspection {
  std::string target;
  std::string inputKind;
  std::string payload;
  uint64_t sizeBytes = 0;
  std::string sha256;
  std::vector<std::string> sidecars;
  std::string upgradePath;
  std::optional<std::string> versionName;
  std::optional<std::string> versionCode;
  std::string versionSource;
  std::string firmwareVersionDisplay;
  // The upgrade fills the next three from the device; inspection leaves them
  // null, "unknown" and false.
  std::optional<std::string> currentVersionDisplay;
  VersionCompare versionCompare = VersionCompare::kUnknown;
  bool forced = false;
  bool payloadEmbedded = true;
};

// The fifteen keys in their fixed order; absent texts are null.
Json to_json(const FirmwareInspection& inspection);

struct InspectedFirmware {
  std::string target;            // the file's target name, as in inspection.target
  std::vector<uint8_t> payload;  // the upgrade data to write to the device
  FirmwareInspection inspection;
};

// The target name of a device target code: none for 0, "rx", "tx" (2 to 5),
// "box" (6), "local" (7 to 255).
std::optional<std::string> target_name_of_code(uint8_t target);

// Inspects the file by its extension (".fw", ".bin", ".ufw", ".rq52fw").
// With `require_payload` a ".fw" container without upgrade data is refused.
// The file's target name is not compared with the code here.
Result<InspectedFirmware> inspect_firmware_file(std::string_view path, uint8_t target, bool require_payload);

// The command: inspects without requiring a payload and refuses a file whose
// target name is not the code's (codes other than 0).
Result<FirmwareInspection> inspect_firmware(std::string_view firmware_path, uint8_t target);

}  // namespace dz::upgrade
