#pragma once
// The mode handlers: each gets the arguments after its mode name, writes its
// result lines to `out` while it runs and returns success or one error text.
// Each mode is described once, by its ModeSpec: its option table drives the
// option scan, the mode's --help and the program's --help alike.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/cli_options.hpp"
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
  std::chrono::milliseconds scan_wait{18000};      // --headless-scan, and the scan that resolves a short path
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
  // Standard error, for notes beside the result lines (empty: none).
  NoteSink err;
  // Whether a person reads `err` at a terminal: only then does a long wait
  // say what it waits for.
  bool err_is_terminal = false;
  HeadlessTimings timings;

  // The device path of a mode: a given `--device-path` (a whole path as it
  // is, a short path resolved by a scan), else the path that
  // find_device_with_version finds for the target.
  Result<std::string> choose_device_path(const std::optional<std::string>& device_path, uint8_t target) const;
  // A given `--device-path`, resolved as choose_device_path does.
  Result<std::string> given_device_path(const std::string& device_path) const;
  // find_device_with_version for the mode's device (timings.device_choice);
  // after a first attempt that found nothing it tells what it waits for.
  Result<FoundDevice> find_device(uint8_t target) const;
  // The version text of the device line of a mode given `--device-path`: the
  // target's versionDisplay, or "unknown ({})" with the read's failure text.
  std::string current_version(const std::string& path, uint8_t target) const;
  // A job on the path whose wait ran out (a version read that gave "unknown")
  // runs on and holds the path; the mode's next step waits for it to end, at
  // most job_release_wait, so that the step meets the device and not the
  // busy text. Returns at once when the path is free.
  void wait_for_path(const std::string& path) const;
  // A note for a person at the terminal ("dezizovav: " first); nothing
  // when standard error is no terminal.
  void tell(const std::string& text) const;
  // A note for whoever reads standard error.
  void say(const std::string& text) const;
};

using ModeHandler = Status (*)(ModeArgs, const ModeContext&);

// One mode: its name, what it does, its options as the help shows them (the
// very rows its scan reads by), the help's lines after the options, and its
// handler.
struct ModeSpec {
  std::string_view name;
  std::string_view summary;
  std::vector<cli::OptionDoc> options;
  std::vector<std::string> notes;
  ModeHandler run;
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
Status headless_ota(ModeArgs args, const ModeContext& ctx);

// The specs, one per mode family's file.
const ModeSpec& scan_mode();
const ModeSpec& tree_mode();
const ModeSpec& info_mode();
const ModeSpec& rf_pair_mode();
const ModeSpec& pair_info_mode();
const ModeSpec& settings_mode();
const ModeSpec& serial_scan_mode();
const ModeSpec& serial_detect_mode();
const ModeSpec& serial_ota_mode();
const ModeSpec& ui_input_mode();
const ModeSpec& ui_capture_mode();
const ModeSpec& ui_state_mode();
const ModeSpec& ui_batch_mode();
const ModeSpec& ota_mode();

// A part of --swipe: trimmed, then an unsigned 16-bit decimal, else
// "bad swipe coordinate '{}': {}" with the part as written.
Result<uint16_t> parse_coordinate(std::string_view part);

}  // namespace dz::headless
