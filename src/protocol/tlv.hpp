#pragma once
// TLV items of frame payloads: type (u16 LE), length (u8), value.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace dz::protocol {

struct TlvItem {
  uint16_t type = 0;
  std::vector<uint8_t> value;
};

// Every whole item of a payload in order; a truncated item and anything after
// it are dropped. Never fails.
std::vector<TlvItem> parse_tlv_items(std::span<const uint8_t> payload);

// "0x" and the type as four lower-case hexadecimal digits.
std::string tlv_key(uint16_t type);

struct DeviceTlvInfo {
  // Key text ("0x0003") to value; ordered by key.
  std::map<std::string, std::vector<uint8_t>> raw_tlvs;
  std::optional<uint8_t> battery;
  std::optional<uint8_t> protocol_version;
  std::optional<uint32_t> capabilities;
};

inline constexpr uint16_t kTlvSerialNumber = 0x0001;
inline constexpr uint16_t kTlvVersionCode = 0x0002;
inline constexpr uint16_t kTlvProtocolVersion = 0x0003;
inline constexpr uint16_t kTlvCapabilities = 0x0004;
inline constexpr uint16_t kTlvVersionName = 0x0005;
inline constexpr uint16_t kTlvBattery = 0x0010;

// Keeps every whole item and decodes protocol version, capabilities and
// battery. Never fails; malformed input gives fewer items.
DeviceTlvInfo parse_tlv_info(std::span<const uint8_t> payload);

// One item; the value is cut to min(size, max) bytes (callers keep max <= 255).
std::vector<uint8_t> build_tlv(uint16_t type, std::span<const uint8_t> value, size_t max);

// {"rawTlvs": {...}, "battery", "protocolVersion", "capabilities"}; absent
// values are null.
Json to_json(const DeviceTlvInfo& info);

}  // namespace dz::protocol
