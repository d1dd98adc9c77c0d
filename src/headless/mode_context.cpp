/*
 * Gives mode handlers their device path, version text and notes by joining the device search with
 * the waits and sinks held in the context. A given path skips the search, while a missing one
 * starts it for the target. The methods are const and keep nothing between calls, so a mode passes
 * the chosen path on to the later steps itself.
 */
#include "headless/mode_context.hpp"

#include <fmt/format.h>

#include "headless/output_format.hpp"
#include "protocol/frame.hpp"

namespace dz::headless {

namespace {

// What a search for the target waits for, as a note says it.
std::string awaited_device(uint8_t target) {
  if (target >= 2 && target <= 5) {
    return fmt::format("{} to answer through a receiver on USB", protocol::target_name(target));
  }
  if (target == 6) return "a charge case on USB to answer";
  if (target == 0) return "a receiver or transmitter on USB to answer";
  return "a receiver on USB to answer";
}

}  // namespace

void ModeContext::say(const std::string& text) const {
  if (err) err(field_text("dezizovav: " + text));
}

void ModeContext::tell(const std::string& text) const {
  if (err_is_terminal) say(text);
}

Result<FoundDevice> ModeContext::find_device(uint8_t target) const {
  auto ops = device_service_choice_ops(timings.device);
  if (err_is_terminal) {
    // The callback holds `this`, which is fine because `ops` lives no longer than this call.
    // Without a terminal it stays empty and the search skips it.
    ops.waiting = [this, target](std::chrono::milliseconds left) {
      if (left.count() <= 0) return;
      // Rounds up, so 1500 ms reads as 2 s and 1 ms as 1 s, never 0 s.
      const auto seconds = (left.count() + 999) / 1000;
      tell(fmt::format("waiting up to {} s more for {}", seconds, awaited_device(target)));
    };
  }
  return find_device_with_version(target, timings.device_choice, ops, timings.choice);
}

Result<std::string> ModeContext::given_device_path(const std::string& device_path) const {
  // A whole path is returned without a scan, so nothing here checks that it exists.
  if (is_whole_device_path(device_path)) return device_path;
  auto scanned = headless_hid_scan(timings.scan_wait);
  if (!scanned) return Err(std::move(scanned.error()));
  return resolve_short_device_path(device_path, *scanned);
}

Result<std::string> ModeContext::choose_device_path(const std::optional<std::string>& device_path,
                                                    uint8_t target) const {
  // The target plays no part when a path is given.
  if (device_path) return given_device_path(*device_path);
  auto found = find_device(target);
  if (!found) return Err(std::move(found.error()));
  return std::move(found->path);
}

std::string ModeContext::current_version(const std::string& path, uint8_t target) const {
  auto version = device_service::get_device_info_job(path, target, timings.version_wait, timings.device);
  if (version) return std::move(version->versionDisplay);
  // A failed read becomes text instead of an error, so the mode can go on.
  return fmt::format("unknown ({})", version.error());
}

void ModeContext::wait_for_path(const std::string& path) const {
  device_service::wait_until_device_path_free(path, timings.job_release_wait);
}

}  // namespace dz::headless
