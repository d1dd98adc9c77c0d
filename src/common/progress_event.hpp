#pragma once
// The progress record that every long operation (device and serial upgrades,
// downloads, the installer) sends to the page, and its firmware event.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/json.hpp"

namespace dz {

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

// Sends "firmware-upgrade-progress" with the phase given and the percent
// capped at 100. Nothing is sent without a sink (headless runs) or without a
// request id; an empty request id is still an id. A listener that fails
// never stops the operation.
void emit_firmware_progress(EventSink* sink, const std::optional<std::string>& request_id, std::string_view phase,
                            uint8_t percent, std::string_view message, std::optional<uint64_t> transferred_bytes,
                            std::optional<uint64_t> total_bytes);

}  // namespace dz
