#pragma once
// The upgrade state a device reports for itself or a target it relays to.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "device_service/timings.hpp"

namespace dz::device_service {

struct DeviceUpgradeState {
  uint8_t target = 0;
  uint8_t phase = 0;
  uint8_t progress = 0;
  std::string message;  // "receiving", "applying", "success", "failed", "timeout", "idle"
  std::optional<uint32_t> elapsedMs;
  std::optional<uint32_t> timeoutMs;
  std::optional<uint8_t> txOnlineMap;
  std::optional<uint8_t> targetMap;
  std::optional<uint8_t> successMap;
  std::optional<uint8_t> failMap;
  std::optional<uint8_t> errorCode;
  std::string source;  // "rq52" or "legacy"

  bool operator==(const DeviceUpgradeState&) const = default;
};

// The name of a state code: 1 receiving, 2 applying, 3 success, 4 failed,
// 5 timeout, anything else idle.
std::string upgrade_state_message(uint8_t phase);

// Every member present, in the record's order; absent values null.
Json to_json(const DeviceUpgradeState& state);

// The state of a command-10 reply: from its first 0x0110 item, or the legacy
// state (first payload byte as the phase) when there is none.
DeviceUpgradeState decode_upgrade_state(uint8_t requested_target, std::span<const uint8_t> payload);

// Holds the guard "read upgrade state"; command 10 over the candidate interfaces.
Result<DeviceUpgradeState> get_upgrade_state(const std::string& path, uint8_t target, const Timings& timings = {});

}  // namespace dz::device_service
