#pragma once
// The HID upgrade's emitter of the progress record, and the upgrade's
// "[ota] " log lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/progress_event.hpp"

namespace dz::upgrade {

// Sends "firmware-upgrade-progress" with phase "upgrading" and the percent
// capped at 100. Nothing is sent without a sink (headless runs) or without a
// request id; an empty request id is still an id.
void emit_upgrade_progress(EventSink* sink, const std::optional<std::string>& request_id, uint8_t percent,
                           std::string_view message, std::optional<uint64_t> transferred_bytes,
                           std::optional<uint64_t> total_bytes);

// Appends "[ota] " and the line to the application log; a log that cannot be
// written is ignored.
void ota_log(std::string_view line);

}  // namespace dz::upgrade
