#pragma once
// prepare_upgrade, the one entry of the HID upgrade: inspection, the target
// check, the version gate, the interface discovery or the enter-upgrade
// command, the legacy OTA transfer and the one automatic receiver retry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "upgrade_service/firmware_files/firmware_inspection.hpp"
#include "upgrade_service/legacy_ota_transfer.hpp"
#include "upgrade_service/upgrade_timings.hpp"

namespace dz::upgrade {

struct UpgradeRequest {
  std::string path;
  std::string firmware_path;
  uint8_t target = 0;
  std::optional<uint8_t> target_map;
  bool parallel = false;
  bool force = false;
  std::optional<std::string> request_id;
};

Result<FirmwareInspection> prepare_upgrade(EventSink* sink, const UpgradeRequest& request,
                                           const UpgradeTimings& timings = {});

// Runs of ASCII digits after trimming and dropping leading 'v'/'V'; none
// without a digit or with a run too large for 64 bits.
std::optional<std::vector<uint64_t>> parse_version_parts(std::string_view text);

// The verdict of the firmware's version against the device's.
VersionCompare compare_firmware_version(const std::optional<std::string>& firmware_name,
                                        const std::optional<std::string>& firmware_code,
                                        const std::optional<std::string>& device_name,
                                        std::optional<uint32_t> device_code);

// "{retry}; first failure: {first}"
std::string combine_retry_error(std::string_view first, std::string_view retry);

// The index of the first retry marker found in the text, if any.
std::optional<size_t> find_retry_marker(std::string_view error);

std::string upgrade_path_label(std::string_view label, const LegacyOtaTransferReport& report);

}  // namespace dz::upgrade
