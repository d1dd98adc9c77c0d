#pragma once
// One firmware payload over the vendor collections of a prepared session:
// command path candidates in turn, the start, the data phase with flow
// control, the finish, and progress events and "[ota] " lines all along.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "upgrade_service/legacy_ota_reports.hpp"
#include "upgrade_service/legacy_ota_session.hpp"
#include "upgrade_service/upgrade_timings.hpp"

namespace dz::upgrade {

struct LegacyOtaTransferReport {
  uint64_t selected_len = 0;
  uint64_t ready_ms = 0;
  std::string ready_path;
  std::string data_path;
  std::optional<uint64_t> first_write_ms;
};

// The data plan a ready event gives a session.
struct LegacyOtaDataPlan {
  uint64_t selected_len = 0;
  bool framed = false;
  bool relay_framed = false;
  uint64_t chunk_len = 0;
  uint64_t wire_bytes = 0;
};

LegacyOtaDataPlan plan_legacy_data(const LegacyOtaSession& session, const LegacyOtaEvent& ready,
                                   uint64_t payload_len);

// The progress percent after `sent` of `total` bytes: base + min(span, sent * span / total),
// the product saturating.
uint8_t data_percent(uint64_t base, uint64_t sent, uint64_t total);

// COL03, COL01, COL02, then any other; equal ranks keep their order.
void order_ota_paths_by_collection(std::vector<std::string>& paths);
// COL04, COL03, COL01, COL02, then any other.
void order_transfer_paths(std::vector<std::string>& paths);

// "transfer_timeout: firmware data transfer exceeded {}s" with the data
// phase's limit in seconds: "180s" at the default limit.
std::string transfer_timeout_text(std::chrono::milliseconds limit);

Result<LegacyOtaTransferReport> legacy_ota_transfer(const LegacyOtaSession& session, std::span<const uint8_t> payload,
                                                    EventSink* sink, const std::optional<std::string>& request_id,
                                                    const UpgradeTimings& timings = {});

}  // namespace dz::upgrade
