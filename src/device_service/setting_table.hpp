#pragma once
// The 26 device settings: their keys, TLV ids and value kinds in the fixed
// order in which they are read, written, declared and listed, and the
// five-byte timecode block that two of them share.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

namespace dz::device_service {

enum class SettingKind { Flag, UnsignedByte, SignedByte, SignedByteList, TimecodeOutput, TimecodeRunning };

struct SettingRow {
  std::string_view key;
  uint16_t id;
  SettingKind kind;
};

inline constexpr uint16_t kTimecodeSettingId = 0x0040;

// Row order is the read order, the write order and the array form of a patch.
inline constexpr std::array<SettingRow, 26> SettingIdTable{{
    {"aiMode", 0x0020, SettingKind::Flag},
    {"noiseReduction", 0x0021, SettingKind::UnsignedByte},
    {"gain", 0x0022, SettingKind::SignedByte},
    {"muted", 0x0023, SettingKind::Flag},
    {"recording", 0x0024, SettingKind::Flag},
    {"autoRecording", 0x0025, SettingKind::Flag},
    {"lowCut", 0x0026, SettingKind::Flag},
    {"autoGainMode", 0x0027, SettingKind::UnsignedByte},
    {"pickupPattern", 0x0028, SettingKind::UnsignedByte},
    {"rec32Bit", 0x0029, SettingKind::Flag},
    {"recStereo", 0x002A, SettingKind::Flag},
    {"recLoop", 0x002B, SettingKind::Flag},
    {"recFileType", 0x002C, SettingKind::UnsignedByte},
    {"powerButtonMode", 0x002D, SettingKind::UnsignedByte},
    {"keyLock", 0x002E, SettingKind::Flag},
    {"vibration", 0x002F, SettingKind::Flag},
    {"indicatorLed", 0x0031, SettingKind::Flag},
    {"autoPowerOff", 0x0032, SettingKind::Flag},
    {"rxChannelMode", 0x0050, SettingKind::UnsignedByte},
    {"rxMonitorSource", 0x0051, SettingKind::UnsignedByte},
    {"rxMonitorGain", 0x0052, SettingKind::SignedByteList},
    {"rxGainDb", 0x0053, SettingKind::SignedByte},
    {"cameraSyncPower", 0x0054, SettingKind::Flag},
    {"rxAutoPowerOff", 0x0055, SettingKind::Flag},
    {"timecodeOutput", kTimecodeSettingId, SettingKind::TimecodeOutput},
    {"timecodeRunning", kTimecodeSettingId, SettingKind::TimecodeRunning},
}};

inline constexpr size_t kTimecodeOutputRow = 24;
inline constexpr size_t kTimecodeRunningRow = 25;

// One optional value per row of SettingIdTable, named by the row's key. As a
// patch an absent field is left unchanged on the device; as read-back values
// an absent field was not reported.
struct SettingValues {
  std::optional<bool> aiMode;
  std::optional<uint8_t> noiseReduction;
  std::optional<int8_t> gain;
  std::optional<bool> muted;
  std::optional<bool> recording;
  std::optional<bool> autoRecording;
  std::optional<bool> lowCut;
  std::optional<uint8_t> autoGainMode;
  std::optional<uint8_t> pickupPattern;
  std::optional<bool> rec32Bit;
  std::optional<bool> recStereo;
  std::optional<bool> recLoop;
  std::optional<uint8_t> recFileType;
  std::optional<uint8_t> powerButtonMode;
  std::optional<bool> keyLock;
  std::optional<bool> vibration;
  std::optional<bool> indicatorLed;
  std::optional<bool> autoPowerOff;
  std::optional<uint8_t> rxChannelMode;
  std::optional<uint8_t> rxMonitorSource;
  std::optional<std::vector<int8_t>> rxMonitorGain;
  std::optional<int8_t> rxGainDb;
  std::optional<bool> cameraSyncPower;
  std::optional<bool> rxAutoPowerOff;
  std::optional<uint8_t> timecodeOutput;
  std::optional<bool> timecodeRunning;

  bool operator==(const SettingValues&) const = default;
};

// The fields of SettingValues in table order.
inline constexpr auto setting_members = std::make_tuple(
    &SettingValues::aiMode, &SettingValues::noiseReduction, &SettingValues::gain, &SettingValues::muted,
    &SettingValues::recording, &SettingValues::autoRecording, &SettingValues::lowCut,
    &SettingValues::autoGainMode, &SettingValues::pickupPattern, &SettingValues::rec32Bit,
    &SettingValues::recStereo, &SettingValues::recLoop, &SettingValues::recFileType,
    &SettingValues::powerButtonMode, &SettingValues::keyLock, &SettingValues::vibration,
    &SettingValues::indicatorLed, &SettingValues::autoPowerOff, &SettingValues::rxChannelMode,
    &SettingValues::rxMonitorSource, &SettingValues::rxMonitorGain, &SettingValues::rxGainDb,
    &SettingValues::cameraSyncPower, &SettingValues::rxAutoPowerOff, &SettingValues::timecodeOutput,
    &SettingValues::timecodeRunning);

static_assert(std::tuple_size_v<decltype(setting_members)> == SettingIdTable.size());

// Calls f(row, member) for every row in table order, where member is the
// pointer to the row's field of SettingValues. f returns true to go on.
template <class F>
bool for_each_setting(F&& f) {
  return std::apply(
      [&](auto... members) {
        size_t row = 0;
        return (f(row++, members) && ...);
      },
      setting_members);
}

// The five-byte value of TLV 0x0040: output, running, mode, frame rate (LE).
struct TimecodeBlock {
  std::optional<uint8_t> output;
  std::optional<bool> running;
  std::optional<uint8_t> mode;
  std::optional<uint16_t> fps;

  // Decodes as much as the value's length allows (the frame rate needs 5 bytes).
  static TimecodeBlock decode(std::span<const uint8_t> value);
  // The written form of a patch's two timecode fields; 0xFF (0xFFFF for the
  // frame rate) stands for every field the patch does not set.
  static std::array<uint8_t, 5> encode(std::optional<uint8_t> output, std::optional<bool> running);
};

// The value bytes of one written setting (rows 0 to 23): one byte for flags and
// bytes, the list's first 255 bytes for rxMonitorGain.
std::vector<uint8_t> encode_setting_value(bool value);
std::vector<uint8_t> encode_setting_value(uint8_t value);
std::vector<uint8_t> encode_setting_value(int8_t value);
std::vector<uint8_t> encode_setting_value(const std::vector<int8_t>& value);

// A read TLV value as the row's kind: an empty value is no value for the
// single-byte kinds and an empty list for rxMonitorGain.
void decode_setting_value(std::span<const uint8_t> value, std::optional<bool>& out);
void decode_setting_value(std::span<const uint8_t> value, std::optional<uint8_t>& out);
void decode_setting_value(std::span<const uint8_t> value, std::optional<int8_t>& out);
void decode_setting_value(std::span<const uint8_t> value, std::optional<std::vector<int8_t>>& out);

}  // namespace dz::device_service
