#pragma once
// Puts the device of a prepared session into OTA receive mode: the normal
// start (open, drain, one start report, wait for the ready) and the
// high-speed window (start reports on every candidate collection while the
// receiver re-enumerates and erases, for up to 75 s).
#include <optional>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "upgrade_service/legacy_ota_reports.hpp"
#include "upgrade_service/legacy_ota_session.hpp"
#include "upgrade_service/upgrade_timings.hpp"

namespace dz::upgrade {

struct LegacyOtaReady {
  LegacyOtaEvent ready_event;
  uint64_t ready_ms = 0;
  LegacyOtaChannel command_channel;
  std::vector<LegacyOtaChannel> event_channels;
  std::string ready_path;
  std::optional<LegacyOtaChannel> retained_data_channel;
};

// The percent of the erase progress in the high-speed window after
// `elapsed_ms` of waiting for the ready: 2, growing to 28 at 42 s, never more.
uint8_t erase_progress_percent(uint64_t elapsed_ms);

Result<LegacyOtaReady> legacy_ota_start(const LegacyOtaSession& session, EventSink* sink,
                                        const std::optional<std::string>& request_id,
                                        const UpgradeTimings& timings = {});

}  // namespace dz::upgrade
