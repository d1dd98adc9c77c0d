#pragma once
// The progress record that long operations send to the page, the HID
// upgrade's emitter of it, and the upgrade's "[ota] " log lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/json.hpp"

namespace dz::upgrade {

inline constexpr std::string_view kFirmwareUpgradeProgressEvent = "firmware-upgrade-progress";
inline constexpr std::string_view kAppInstallerProgressEvent = "app-installer-progress";

struct ProgressEvent {
  std::string requestId;
  std::string phase;
  uint8_t percent = 0;
  std::string message;
  std::optional<uint64_t> transferredBytes;
  std::optional<uint64_t> totalBytes;
};

// The six keys in their fixed order; an absent byte count is null.
Json to_json(const ProgressEvent& event);

// Sends "firmware-upgrade-progress" with phase "upgrading" and the percent
// capped at 100. Nothing is sent without a sink (headless runs) or without a
// request id; an empty request id is still an id.
void emit_upgrade_progress(EventSink* sink, const std::optional<std::string>& request_id, uint8_t percent,
                           std::string_view message, std::optional<uint64_t> transferred_bytes,
                           std::optional<uint64_t> total_bytes);

// The serial upgrade's emitter: the same event with the phase given
// ("upgrading" until the device's verdict, "applying" from then on).
void emit_serial_ota_progress(EventSink* sink, const std::optional<std::string>& request_id, std::string_view phase,
                              uint8_t percent, std::string_view message, std::optional<uint64_t> transferred_bytes,
                              std::optional<uint64_t> total_bytes);

// Appends "[ota] " and the line to the application log; a log that cannot be
// written is ignored.
void ota_log(std::string_view line);

}  // namespace dz::upgrade
