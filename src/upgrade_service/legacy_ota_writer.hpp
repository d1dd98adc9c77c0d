#pragma once
// One chunk of firmware as one data report, on the first data path that
// works: the writer opens the paths in turn, moves on after a failed write,
// reopens a high-speed collection that pushes back, and gives up when too
// many failures pile up without a successful write between them.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "upgrade_service/legacy_ota_reports.hpp"
#include "upgrade_service/upgrade_timings.hpp"

namespace dz::upgrade {

struct LegacyOtaDataWriter {
  std::vector<std::string> paths;
  size_t next = 0;
  std::vector<std::string> failures;
  std::optional<LegacyOtaChannel> active;
  uint64_t writes = 0;
  bool high_speed = false;
  UpgradeTimings timings{};
};

// The path of the channel the chunk went to, or a text beginning with
// "open_data_channel_failed" or "write_data_failed".
Result<std::string> write_legacy_data_report(LegacyOtaDataWriter& writer, std::span<const uint8_t> chunk, bool framed);

}  // namespace dz::upgrade
