#pragma once
// What every mode handler is given besides its arguments: where its result
// lines and notes go, its waits, and the steps that find the mode's device.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "headless/device_choice.hpp"
#include "headless/output.hpp"
#include "headless/timings.hpp"

namespace dz::headless {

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

}  // namespace dz::headless
