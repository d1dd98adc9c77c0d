/*
 * Converts setting values between their typed form and the bytes of a TLV value. Overloads are
 * chosen by the field's type, so a caller walking the settings table needs no switch on the kind.
 * The timecode block, shared by two settings, has its own decode and encode.
 */
#include "device_service/setting_table.hpp"

#include <algorithm>

namespace dz::device_service {

TimecodeBlock TimecodeBlock::decode(std::span<const uint8_t> value) {
  TimecodeBlock block;
  if (value.size() >= 1) block.output = value[0];
  if (value.size() >= 2) block.running = value[1] != 0;
  if (value.size() >= 3) block.mode = value[2];
  // Both bytes must be present: 1E 00 gives 30, while a four-byte value leaves the rate absent.
  if (value.size() >= 5) block.fps = static_cast<uint16_t>(value[3] | (value[4] << 8));
  return block;
}

std::array<uint8_t, 5> TimecodeBlock::encode(std::optional<uint8_t> output, std::optional<bool> running) {
  const bool runs = running.value_or(false);
  // Only a start sets mode and rate: output 2 with running true gives 02 01 00 1E 00, while
  // running false alone gives FF 00 FF FF FF.
  const uint16_t fps = runs ? 30 : 0xFFFF;
  return {output.value_or(0xFF), running ? static_cast<uint8_t>(*running ? 1 : 0) : uint8_t{0xFF},
          runs ? uint8_t{0} : uint8_t{0xFF}, static_cast<uint8_t>(fps & 0xFF), static_cast<uint8_t>(fps >> 8)};
}

std::vector<uint8_t> encode_setting_value(bool value) { return {static_cast<uint8_t>(value ? 1 : 0)}; }
std::vector<uint8_t> encode_setting_value(uint8_t value) { return {value}; }
// The cast keeps the bit pattern: -6 goes out as 0xFA, and the signed decoder turns it back into
// -6.
std::vector<uint8_t> encode_setting_value(int8_t value) { return {static_cast<uint8_t>(value)}; }
std::vector<uint8_t> encode_setting_value(const std::vector<int8_t>& value) {
  const size_t count = std::min<size_t>(value.size(), 255);
  std::vector<uint8_t> out(count);
  std::transform(value.begin(), value.begin() + static_cast<ptrdiff_t>(count), out.begin(),
                 [](int8_t v) { return static_cast<uint8_t>(v); });
  return out;
}

void decode_setting_value(std::span<const uint8_t> value, std::optional<bool>& out) {
  if (value.empty()) out.reset();
  else out = value[0] != 0;
}
void decode_setting_value(std::span<const uint8_t> value, std::optional<uint8_t>& out) {
  if (value.empty()) out.reset();
  else out = value[0];
}
void decode_setting_value(std::span<const uint8_t> value, std::optional<int8_t>& out) {
  if (value.empty()) out.reset();
  else out = static_cast<int8_t>(value[0]);
}
void decode_setting_value(std::span<const uint8_t> value, std::optional<std::vector<int8_t>>& out) {
  std::vector<int8_t> list(value.size());
  std::transform(value.begin(), value.end(), list.begin(), [](uint8_t b) { return static_cast<int8_t>(b); });
  out = std::move(list);
}

}  // namespace dz::device_service
