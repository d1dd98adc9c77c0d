#pragma once
// One scanned HID interface of the device family.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace dz::hid_transport {

struct HidDeviceEntry {
  std::string id;  // "{vid:04x}:{pid:04x}:{path}"
  std::string path;
  std::string physical_id;
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint16_t usage_page = 0;
  uint16_t usage = 0;
  int32_t interface_number = 0;
  std::optional<std::string> product;
  std::optional<std::string> manufacturer;
  std::optional<std::string> serial;
  std::string source;  // "RX USB", "TX USB", "BOX USB"
  bool protocol_ok = false;
  std::optional<std::string> hello;
  std::optional<uint8_t> protocol_version;
  std::optional<std::string> role;
};

// Keys in order: id, path, physicalId, vid, pid, usagePage, usage,
// interfaceNumber, product, manufacturer, serial, source, protocolOk, hello,
// protocolVersion, role; absent values are null.
Json to_json(const HidDeviceEntry& entry);

}  // namespace dz::hid_transport
