/*
 * Splits a payload into TLV items, decodes the few types it knows and writes the result as JSON;
 * it also builds single items. Decoding goes through the item list, so a truncated tail is dropped
 * before any field is read. Items are applied in payload order, so a later item of the same type
 * replaces the earlier raw value.
 */
#include "protocol/tlv.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "protocol/json_optional.hpp"

namespace dz::protocol {

std::vector<TlvItem> parse_tlv_items(std::span<const uint8_t> payload) {
  std::vector<TlvItem> items;
  size_t p = 0;
  // p never passes the payload's size, so the unsigned subtraction cannot wrap.
  while (payload.size() - p >= 3) {
    uint16_t type = static_cast<uint16_t>(payload[p] | (payload[p + 1] << 8));
    size_t length = payload[p + 2];
    // Compares with what is left after the 3-byte header. For 10 00 05 01 02 the length 5 exceeds
    // 5 - 0 - 3 = 2, so parsing stops.
    if (length > payload.size() - p - 3) break;
    auto value = payload.subspan(p + 3, length);
    items.push_back(TlvItem{type, std::vector<uint8_t>(value.begin(), value.end())});
    p += 3 + length;
  }
  return items;
}

std::string tlv_key(uint16_t type) { return fmt::format("0x{:04x}", type); }

DeviceTlvInfo parse_tlv_info(std::span<const uint8_t> payload) {
  DeviceTlvInfo info;
  for (auto& item : parse_tlv_items(payload)) {
    const auto& v = item.value;
    switch (item.type) {
      case kTlvProtocolVersion:
        info.protocol_version = v.empty() ? std::nullopt : std::optional<uint8_t>(v[0]);
        break;
      case kTlvBattery:
        info.battery = v.empty() ? std::nullopt : std::optional<uint8_t>(v[0]);
        break;
      case kTlvCapabilities:
        // Unlike an empty battery or version item, a short one here leaves the earlier value in
        // place. Bytes 80 02 00 00 give 0x280, or 640.
        if (v.size() >= 4) {
          info.capabilities = static_cast<uint32_t>(v[0]) | (static_cast<uint32_t>(v[1]) << 8) |
                              (static_cast<uint32_t>(v[2]) << 16) | (static_cast<uint32_t>(v[3]) << 24);
        }
        break;
      default: break;
    }
    // Must follow the switch, because v refers to the value that is moved away here.
    info.raw_tlvs[tlv_key(item.type)] = std::move(item.value);
  }
  return info;
}

std::vector<uint8_t> build_tlv(uint16_t type, std::span<const uint8_t> value, size_t max) {
  // The 255 cap keeps the count within its single length byte, even for a larger max.
  size_t count = std::min({value.size(), max, size_t{255}});
  std::vector<uint8_t> out;
  out.reserve(3 + count);
  out.push_back(static_cast<uint8_t>(type & 0xFF));
  out.push_back(static_cast<uint8_t>(type >> 8));
  out.push_back(static_cast<uint8_t>(count));
  out.insert(out.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(count));
  return out;
}

Json to_json(const DeviceTlvInfo& info) {
  Json raw = Json::object();
  for (const auto& [key, bytes] : info.raw_tlvs) {
    Json arr = Json::array();
    for (uint8_t b : bytes) arr.push_back(b);
    raw[key] = std::move(arr);
  }
  Json out = Json::object();
  out["rawTlvs"] = std::move(raw);
  out["battery"] = optional_json(info.battery);
  out["protocolVersion"] = optional_json(info.protocol_version);
  out["capabilities"] = optional_json(info.capabilities);
  return out;
}

}  // namespace dz::protocol
