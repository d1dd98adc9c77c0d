#pragma once
// Every wait the device operations fix, in one place; tests shrink them.
#include <chrono>
#include <cstdint>

#include "device_service/in_flight_guard.hpp"

namespace dz::device_service {

struct Timings {
  using ms = std::chrono::milliseconds;

  // How long the caller of each timed job waits for its answer.
  ms status_wait{2200};
  ms scan_wait{6000};
  ms pair_info_wait{2600};
  ms tree_wait{2500};
  ms rf_pair_stop_wait{3600};
  ms rf_pair_wait{12000};
  ms upgrade_state_wait{2200};
  ms settings_read_wait{9000};
  ms settings_write_wait{9000};
  ms tx_global_settings_wait{12000};
  ms sn_wait{2500};

  GuardTimings guard{};

  // Reply time-outs of single requests, in milliseconds.
  int32_t version_request_ms = 900;
  int32_t tree_request_ms = 900;
  int32_t status_request_ms = 700;
  int32_t upgrade_state_request_ms = 900;
  int32_t setting_request_ms = 700;
  int32_t sn_request_ms = 700;
  int32_t legacy_version_read_ms = 900;

  // A settings read that failed with a transient text is retried after this pause.
  ms setting_retry_pause{180};

  // RF pairing budgets: per request, overall deadline, pause between attempts.
  int32_t rf_pair_stop_request_ms = 1400;
  ms rf_pair_stop_deadline{2500};
  ms rf_pair_stop_pause{250};
  int32_t rf_pair_request_ms = 3200;
  ms rf_pair_deadline{9000};
  ms rf_pair_pause{650};
};

}  // namespace dz::device_service
