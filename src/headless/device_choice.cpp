/*
 * Picks the HID interface that a headless mode works on. The search alternates bounded scans with
 * version reads, and everything it does to the outside, clock and pauses included, goes through
 * the functions in `ops`, so a script can stand in for the hardware. Between attempts it carries
 * the last failure text and the time a normal scan takes, and these two decide whether another
 * attempt is worth starting. Short-path resolution works on a scan the caller has already made,
 * and the online check on a receiver path already chosen.
 */
#include "headless/device_choice.hpp"

#include <fmt/format.h>
#include <memory>
#include <optional>

#include "common/clock.hpp"
#include "common/timed_job.hpp"
#include "hid_transport/hid_paths.hpp"
#include "protocol/frame.hpp"

namespace dz::headless {

using namespace std::chrono;

// `timings` is captured by value, so the returned functions may outlive the argument. Clock, pause
// and `waiting` keep their defaults.
DeviceChoiceOps device_service_choice_ops(const device_service::Timings& timings) {
  return {[](milliseconds wait) { return headless_hid_scan(wait); },
          [timings](const std::string& path, uint8_t target, milliseconds wait) {
            return device_service::get_device_info_job(path, target, wait, timings);
          }};
}

DeviceList headless_hid_scan(milliseconds wait, std::function<DeviceList()> job) {
  // The job is moved in because it can still be running after the wait has ended.
  return run_timed_job({fmt::format("headless HID scan timed out after {}ms", wait.count()), "headless HID scan interrupted"},
                       wait, std::move(job));
}

namespace {

// Targets 2 to 5 fall through to "RX USB", since a transmitter is read through its receiver; its
// own USB interface counts for target 0 alone.
bool qualifies(uint8_t target, const std::string& source) {
  if (target == 0) return source == "TX USB" || source == "RX USB";
  if (target == 6) return source == "BOX USB";
  return source == "RX USB";
}

}  // namespace

Result<FoundDevice> find_device_with_version(uint8_t target, seconds deadline) {
  return find_device_with_version(target, duration_cast<milliseconds>(deadline), device_service_choice_ops());
}

Result<FoundDevice> find_device_with_version(uint8_t target, milliseconds deadline_in, const DeviceChoiceOps& ops,
                                             const DeviceChoiceTimings& timings) {
  // The deadline is tested between attempts, not inside one: version reads get their full
  // `version_wait` and pauses their full length, so the call can return somewhat after `end`.
  const auto end = ops.now() + deadline_in;
  const auto remaining = [&] { return std::max(end - ops.now(), steady_clock::duration::zero()); };
  std::string last_error;
  // How long the last scan that was not cut short took. An attempt with less
  // time left than that would only end in a scan time-out made by the
  // deadline, and its text would replace the run's real failure; so once a
  // failure is known, such an attempt is not started.
  std::optional<steady_clock::duration> normal_scan;
  bool told = false;
  for (;;) {
    if (ops.now() >= end) return Err(last_error);
    const auto left = duration_cast<milliseconds>(remaining());
    if (normal_scan && !last_error.empty() && remaining() < *normal_scan) return Err(last_error);
    const auto wait = std::min(left, timings.max_scan_wait);
    const auto scan_start = ops.now();
    auto scanned = ops.scan(wait);
    const auto took = ops.now() - scan_start;
    // With 25 ms left and a bound of 18000 ms, a scan failing after 25 ms was cut short; one
    // failing after 3 ms failed by itself, and its text and duration count.
    const bool cut_short = !scanned && wait < timings.max_scan_wait && took >= wait;
    if (!cut_short) normal_scan = took;
    if (!scanned) {
      if (!cut_short || last_error.empty()) last_error = std::move(scanned.error());
    } else {
      for (const HidDeviceEntry& entry : *scanned) {
        if (!entry.protocol_ok || !qualifies(target, entry.source)) continue;
        if (is_transmitter(target)) {
          // The receiver is read first on the same path; if it fails, the transmitter read is
          // skipped and the receiver's error is the one kept.
          auto receiver = ops.read_version(entry.path, 1, timings.version_wait);
          if (!receiver) {
            last_error = std::move(receiver.error());
            continue;
          }
          ops.pause(timings.tx_pause);
        }
        auto version = ops.read_version(entry.path, target, timings.version_wait);
        if (version) return FoundDevice{entry.path, version->versionDisplay};
        last_error = std::move(version.error());
      }
      // An error from an earlier attempt outlives a later scan that finds nothing.
      if (last_error.empty()) last_error = "no matching device with readable version";
    }
    // `waiting` may be empty, and calling an empty std::function throws.
    if (!told && ops.waiting) {
      told = true;
      ops.waiting(duration_cast<milliseconds>(remaining()));
    }
    ops.pause(timings.attempt_pause);
  }
}

bool is_whole_device_path(std::string_view value) {
  return value.find('#') != std::string_view::npos || value.starts_with('/');
}

Result<std::string> resolve_short_device_path(std::string_view short_path, const std::vector<HidDeviceEntry>& scanned) {
  const HidDeviceEntry* match = nullptr;
  size_t matches = 0;
  // The loop goes on after a first match so that duplicates are counted; one match is required,
  // because picking among several could address the wrong device.
  for (const auto& entry : scanned) {
    if (hid_transport::short_hid_path(entry.path) != short_path) continue;
    match = &entry;
    ++matches;
  }
  if (matches == 1) return match->path;
  if (matches == 0) {
    return Err(fmt::format("--device-path {}: no HID interface has this short path; give a path= value that "
                           "--headless-scan prints, or the whole interface path (\"path\" in HEADLESS_SCAN_JSON)",
                           short_path));
  }
  return Err(fmt::format("--device-path {}: {} HID interfaces have this short path; give the whole interface path "
                         "of the one to use (\"path\" in HEADLESS_SCAN_JSON)",
                         short_path, matches));
}

Status ensure_target_online(const std::string& receiver_path, uint8_t target, const device_service::Timings& timings,
                            milliseconds release_wait) {
  if (!is_transmitter(target)) return {};
  auto tree = device_service::get_device_tree_job(receiver_path, timings);
  if (!tree) {
    // An unreadable tree proves nothing about the target, so it passes, once the path is free or
    // the wait is over.
    device_service::wait_until_device_path_free(receiver_path, release_wait);
    return {};
  }
  std::string online;
  bool found = false;
  for (const auto& node : *tree) {
    // A node that is present but not online is left out of both the match and the list in the
    // error text.
    if (!node.present || !node.online) continue;
    if (node.target == target) found = true;
    if (!online.empty()) online += ", ";
    online += node.name;
  }
  if (found) return {};
  return Err(fmt::format("target {} is offline; online targets: {}", protocol::target_name(target),
                         online.empty() ? std::string("none") : online));
}

}  // namespace dz::headless
