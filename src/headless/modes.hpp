#pragma once
// The mode handlers: each gets the arguments after its mode name, writes its
// result lines to `out` while it runs and returns success or one error text.
#include <chrono>
#include <span>
#include <string>

#include "common/result.hpp"
#include "device_service/timings.hpp"
#include "headless/device_choice.hpp"
#include "headless/output.hpp"
#include "serial_ota/timings.hpp"
#include "upgrade_service/upgrade_timings.hpp"

namespace dz::headless {

using ModeArgs = std::span<const std::string>;

// The confirmation waits of --headless-ota.
struct HeadlessOtaTimings {
  std::chrono::milliseconds rx_confirm{240000};      // one target's new version
  std::chrono::milliseconds target_confirm{300000};  // each transmitter of a target map
  std::chrono::milliseconds mismatch_after{45000};   // a repeated wrong version fails from then on
  std::chrono::milliseconds poll_pause{1000};        // between version searches
  std::chrono::milliseconds search{8000};            // one version search
};

// Every wait of the headless modes; tests shrink them.
struct HeadlessTimings {
  std::chrono::milliseconds device_choice{30000};  // find_device_with_version for a mode's device
  std::chrono::milliseconds scan_wait{18000};      // --headless-scan
  std::chrono::milliseconds version_wait{1800};    // version reads
  std::chrono::milliseconds job_release_wait = kJobReleaseWait;  // for a timed-out job on the mode's path
  DeviceChoiceTimings choice{};
  device_service::Timings device{};
  serial_ota::Timings serial{};
  HeadlessOtaTimings ota{};
  upgrade::UpgradeTimings upgrade{};
};

struct ModeContext {
  LineSink out;
  HeadlessTimings timings;

  // A given `--device-path` unchanged, else the path that find_device_with_version
  // finds for the target.
  Result<std::string> choose_device_path(const std::optional<std::string>& device_path, uint8_t target) const;
  Result<FoundDevice> find_device(uint8_t target) const;
  // The version text of the device line of a mode given `--device-path`: the
  // target's versionDisplay, or "unknown ({})" with the read's failure text.
  std::string current_version(const std::string& path, uint8_t target) const;
  // A job on the path whose wait ran out (a version read that gave "unknown")
  // runs on and holds the path; the mode's next step waits for it to end, at
  // most job_release_wait, so that the step meets the device and not the
  // busy text. Returns at once when the path is free.
  void wait_for_path(const std::string& path) const;
};

Status headless_scan(ModeArgs args, const ModeContext& ctx);
Status headless_tree(ModeArgs args, const ModeContext& ctx);
Status headless_info(ModeArgs args, const ModeContext& ctx);
Status headless_rf_pair(ModeArgs args, const ModeContext& ctx);
Status headless_pair_info(ModeArgs args, const ModeContext& ctx);
Status headless_settings(ModeArgs args, const ModeContext& ctx);
Status headless_serial_scan(ModeArgs args, const ModeContext& ctx);
Status headless_serial_detect(ModeArgs args, const ModeContext& ctx);
Status headless_serial_ota(ModeArgs args, const ModeContext& ctx);
Status headless_ui_input(ModeArgs args, const ModeContext& ctx);
Status headless_ui_capture(ModeArgs args, const ModeContext& ctx);
Status headless_ui_state(ModeArgs args, const ModeContext& ctx);
Status headless_ui_batch(ModeArgs args, const ModeContext& ctx);

// A part of --swipe: trimmed, then an unsigned 16-bit decimal, else
// "bad swipe coordinate '{}': {}" with the part as written.
Result<uint16_t> parse_coordinate(std::string_view part);
Status headless_ota(ModeArgs args, const ModeContext& ctx);

}  // namespace dz::headless
