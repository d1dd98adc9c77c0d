#pragma once
// Which of a device's HID interfaces carry the legacy OTA command, event and
// data reports, how the target is reached (the device itself or a
// transmitter relayed through the receiver), and the receiver's high-speed
// switch: legacy_hid_prepare answers a LegacyOtaSession for one device path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "hid_transport/hid_device_entry.hpp"
#include "upgrade_service/upgrade_timings.hpp"

namespace dz::upgrade {

using hid_transport::HidDeviceEntry;

struct LegacyOtaSession {
  std::string command_path;
  std::vector<std::string> related_paths;
  std::vector<std::string> data_paths;
  std::string source;
  std::string label;
  size_t fallback_len = 63;
  bool parallel = false;
  bool high_speed = false;
  bool rx_stable = false;
  uint8_t ota_index = 0;
  uint8_t target_map = 0;
};

inline constexpr std::string_view kRxStableOtaVariable = "DEZIZOVAV_RX_STABLE_OTA";
inline constexpr std::string_view kRxFastOtaSwitchVariable = "DEZIZOVAV_RX_FAST_OTA_SWITCH";

// "1", "on", "yes", "true", "enable", "enabled" in DEZIZOVAV_RX_STABLE_OTA
// (trimmed, any ASCII case), read at each call.
bool rx_stable_ota_enabled();
// "0", "no", "off", "false", "disable", "disabled" in DEZIZOVAV_RX_FAST_OTA_SWITCH.
bool rx_fast_ota_switch_disabled();

std::optional<uint16_t> hex_after_tag(std::string_view text, std::string_view tag);
std::optional<std::pair<uint16_t, uint16_t>> vid_pid_from_path(std::string_view path);

HidDeviceEntry inferred_hid_entry(const std::string& path, uint8_t target, uint16_t vid, uint16_t pid,
                                  uint32_t collection);
std::vector<HidDeviceEntry> legacy_fallback_candidates(const std::string& path, uint8_t target);
std::vector<HidDeviceEntry> filter_hid_candidates(const std::vector<HidDeviceEntry>& entries,
                                                  std::optional<std::pair<uint16_t, uint16_t>> ids,
                                                  const std::string& path, const std::optional<std::string>& source);

// The paths' short forms joined by '|', as the upgrade's log lines show them.
std::string join_short(const std::vector<std::string>& paths);
// Appends `path` unless the list holds it already.
void push_unique(std::vector<std::string>& list, const std::string& path);

bool order_legacy_candidates(const HidDeviceEntry& a, const HidDeviceEntry& b);
bool order_preferred_candidates(const HidDeviceEntry& a, const HidDeviceEntry& b, const std::string& reference);

Result<LegacyOtaSession> legacy_hid_prepare(const std::string& path, uint8_t target, uint8_t target_map,
                                            bool parallel, bool allow_high_speed_switch,
                                            const UpgradeTimings& timings = {});

}  // namespace dz::upgrade
