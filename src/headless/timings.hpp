#pragma once
// Every wait of the headless modes in one place, the subsystems' own waits
// among them; tests shrink them.
#include <chrono>

#include "device_service/timings.hpp"
#include "headless/device_choice.hpp"
#include "serial_ota/timings.hpp"
#include "upgrade_service/upgrade_timings.hpp"

namespace dz::headless {

// The confirmation waits of --headless-ota.
struct HeadlessOtaTimings {
  std::chrono::milliseconds rx_confirm{240000};      // one target's new version
  std::chrono::milliseconds target_confirm{300000};  // each transmitter of a target map
  std::chrono::milliseconds mismatch_after{45000};   // a repeated wrong version fails from then on
  std::chrono::milliseconds poll_pause{1000};        // between version searches
  std::chrono::milliseconds search{8000};            // one version search
};

// Every wait of the headless modes.
struct HeadlessTimings {
  std::chrono::milliseconds device_choice{30000};  // find_device_with_version for a mode's device
  std::chrono::milliseconds scan_wait{18000};      // --headless-scan, and the scan that resolves a short path
  std::chrono::milliseconds version_wait{1800};    // version reads
  std::chrono::milliseconds job_release_wait = kJobReleaseWait;  // for a timed-out job on the mode's path
  DeviceChoiceTimings choice{};
  device_service::Timings device{};
  serial_ota::Timings serial{};
  HeadlessOtaTimings ota{};
  upgrade::UpgradeTimings upgrade{};
};

}  // namespace dz::headless
