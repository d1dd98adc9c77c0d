/*
 * Turns settings patches from JSON into typed optional fields, and those into the TLV writes for a
 * device; settings read back go out as JSON. All directions walk the same setting table through
 * for_each_setting, which pairs a row number with a member, so keys, ids and array positions stay
 * in step. The visitor returns true to go on and false to stop. Absent fields stay distinct from
 * false or zero throughout: they produce no write and appear as null.
 */
#include "device_service/device_settings.hpp"

#include <algorithm>
#include <type_traits>

#include "common/json_read.hpp"
#include "protocol/json_optional.hpp"
#include "protocol/tlv.hpp"

namespace dz::device_service {
namespace {

template <class T>
Result<T> read_field(const Json& value) {
  // The field's type selects the reader, so a table member of a new non-integer type needs its own
  // branch here; otherwise it would go to the integer reader.
  if constexpr (std::is_same_v<T, bool>) {
    return json_read::read_bool(value);
  } else if constexpr (std::is_same_v<T, std::vector<int8_t>>) {
    return json_read::read_list<int8_t>(value, [](const Json& item) { return json_read::read_int<int8_t>(item); });
  } else {
    return json_read::read_int<T>(value);
  }
}

// Reads one member into its optional field; null leaves the field absent.
template <class T>
Status read_member(const Json& value, std::optional<T>& field) {
  if (value.is_null()) {
    field.reset();
    return {};
  }
  auto read = read_field<T>(value);
  if (!read) return Err(std::move(read.error()));
  field = std::move(*read);
  return {};
}

Result<DeviceSettingsPatch> read_patch_object(const Json& object) {
  // Members are taken in the byte order of their names, so of several wrong
  // members the first by name is reported.
  // Each name is kept with its value: finding a value by its name again
  // would walk the object's members once per member.
  std::vector<std::pair<std::string_view, const Json*>> members;
  // The names are views into the object's own keys, so the object must outlive this list.
  members.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  DeviceSettingsPatch patch;
  for (const auto& [name, found] : members) {
    const Json& value = *found;
    // Starts as success and stays so when no row has this name, which is how unknown members are
    // ignored.
    Status status;
    for_each_setting([&](size_t row, auto member) {
      if (SettingIdTable[row].key != name) return true;
      status = read_member(value, patch.*member);
      return false;
    });
    if (!status) return Err(std::move(status.error()));
  }
  return patch;
}

Result<DeviceSettingsPatch> read_patch_array(const Json& array) {
  constexpr size_t rows = SettingIdTable.size();
  DeviceSettingsPatch patch;
  Status status;
  for_each_setting([&](size_t row, auto member) {
    // Elements are read before the length is known to fit: an array of three good elements fails
    // at row 3 with the length error, but a bad element at row 1 is reported first.
    if (row >= array.size()) {
      status = Err(json_read::invalid_length(array.size(), "struct DeviceSettingsPatch with 26 elements"));
      return false;
    }
    status = read_member(array[row], patch.*member);
    return status.has_value();
  });
  if (!status) return Err(std::move(status.error()));
  // Surplus elements are looked at only after all rows were read, so a wrong value among them wins
  // over the excess length.
  if (array.size() > rows) return Err(json_read::invalid_length(array.size(), "fewer elements in array"));
  return patch;
}

// Values longer than the length byte allows are cut (only rxMonitorGain can be).
std::vector<uint8_t> tlv_item(uint16_t type, std::span<const uint8_t> value) {
  return protocol::build_tlv(type, value, 255);
}

}  // namespace

Result<DeviceSettingsPatch> read_settings_patch(const Json& value) {
  if (value.is_object()) return read_patch_object(value);
  if (value.is_array()) return read_patch_array(value);
  return Err(json_read::invalid_type(value, "struct DeviceSettingsPatch"));
}

Json to_json(const DeviceSettings& settings) {
  Json out = Json::object();
  out["target"] = static_cast<int>(settings.target);
  out["supported"] = settings.supported;
  out["unsupported"] = settings.unsupported;
  // The table's rows are written between the lists and the two timecode members, which have no row
  // of their own.
  for_each_setting([&](size_t row, auto member) {
    out[std::string(SettingIdTable[row].key)] = protocol::optional_json(settings.values.*member);
    return true;
  });
  out["timecodeMode"] = protocol::optional_json(settings.timecodeMode);
  out["timecodeFps"] = protocol::optional_json(settings.timecodeFps);
  return out;
}

std::vector<SettingWriteEntry> settings_write_list(const DeviceSettingsPatch& patch) {
  std::vector<SettingWriteEntry> entries;
  for_each_setting([&](size_t row, auto member) {
    // The walk ends at the timecode rows, as those fields share one block and are not written
    // singly.
    if (row >= kTimecodeOutputRow) return false;
    // This tests presence, not value: a field set to false or 0 still gets its entry.
    if (const auto& field = patch.*member) {
      entries.push_back({std::string(SettingIdTable[row].key),
                         tlv_item(SettingIdTable[row].id, encode_setting_value(*field))});
    }
    return true;
  });
  // One field is enough to send the block; both optionals are passed on, so the encoder sees which
  // one is absent.
  if (patch.timecodeOutput || patch.timecodeRunning) {
    const auto block = TimecodeBlock::encode(patch.timecodeOutput, patch.timecodeRunning);
    entries.push_back({"timecode", tlv_item(kTimecodeSettingId, block)});
  }
  return entries;
}

}  // namespace dz::device_service
