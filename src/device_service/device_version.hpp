#pragma once
// The identity of one target: firmware version number and name, serial
// number, protocol version and capability bits, read over the device frame or,
// for older firmware, through the compatibility version report.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "device_service/timings.hpp"

namespace dz::device_service {

// Capability bits of the version reply.
enum DeviceCapability : uint32_t {
  kCapabilityRfPairing = 128,
  kCapabilityUiCapture = 512,
};

struct DeviceVersionInfo {
  std::optional<uint32_t> versionCode;
  std::optional<std::string> versionName;
  std::string versionDisplay;
  std::optional<std::string> sn;
  std::string source;  // "rq52" or "legacy"
  std::optional<uint8_t> protocolVersion;
  std::optional<uint32_t> capabilities;

  bool operator==(const DeviceVersionInfo&) const = default;
};

// versionCode, versionName, versionDisplay, sn, source, protocolVersion, capabilities.
Json to_json(const DeviceVersionInfo& info);

// The trimmed name when it is not blank, else "V{major}.{minor}.{patch}" from
// the low 24 bits of the number when they are not all zero, else "未知".
std::string version_display_text(const std::optional<std::string>& name, std::optional<uint32_t> code);

// The record of a command-2 reply payload (source "rq52").
DeviceVersionInfo decode_version_reply(std::span<const uint8_t> payload);

// The target's version over its candidate interfaces, with the compatibility
// probe for the device itself, the receiver and a transmitter on its own USB.
// Takes no guard; the job holds it.
Result<DeviceVersionInfo> read_device_version(const std::string& path, uint8_t target, const Timings& timings = {});

}  // namespace dz::device_service
