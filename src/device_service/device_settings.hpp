#pragma once
// The settings records: the patch a caller hands in (with its strict JSON
// reader), the settings read back from a device (with its JSON writer), and the
// ordered list of TLV writes a patch turns into.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "device_service/setting_table.hpp"

namespace dz::device_service {

// The change a caller asks for; an empty patch is valid and changes nothing.
using DeviceSettingsPatch = SettingValues;

// Reads a patch from an object (members named by the table's keys; other
// members ignored; null = absent) or from an array of exactly 26 elements in
// table order. The errors are the strict reader's texts.
Result<DeviceSettingsPatch> read_settings_patch(const Json& value);

struct DeviceSettings {
  uint8_t target = 0;
  std::vector<std::string> supported;    // table order
  std::vector<std::string> unsupported;  // table order
  SettingValues values;
  std::optional<uint8_t> timecodeMode;
  std::optional<uint16_t> timecodeFps;

  bool operator==(const DeviceSettings&) const = default;
};

// Every member present, in the record's fixed key order; absent values null.
Json to_json(const DeviceSettings& settings);

struct SettingWriteEntry {
  std::string name;           // the row's key, or "timecode" for the block
  std::vector<uint8_t> tlv;   // type (LE), length, value
};

// One entry per present field of rows 0 to 23 in table order, then one
// "timecode" entry when the patch sets either timecode field.
std::vector<SettingWriteEntry> settings_write_list(const DeviceSettingsPatch& patch);

}  // namespace dz::device_service
