/*
 * Turns key=value texts into a typed settings patch and writes the help that lists the keys. Both
 * walk the same settings table with for_each_setting, whose callback gets a row number and a
 * pointer to the patch's member. The member's type selects the parser and the help text at compile
 * time, so a key's accepted values follow from its field. Entries are split, looked up, parsed and
 * stored one by one, and the first failure discards the whole patch.
 */
#include "headless/settings_entries.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <type_traits>
#include <utility>

#include "headless/number_parse.hpp"
#include "headless/target_name.hpp"

namespace dz::headless {

using device_service::DeviceSettingsPatch;

Result<bool> parse_bool_text(std::string_view value) {
  const std::string lowered = ascii_lower(value);
  if (lowered == "1" || lowered == "on" || lowered == "yes" || lowered == "true") return true;
  if (lowered == "0" || lowered == "off" || lowered == "no" || lowered == "false") return false;
  return Err(fmt::format("invalid bool: {}", value));
}

// Parts are parsed before they are counted. "5" and "1,2,3" get the left,right text, but "1,"
// fails on its empty second part and "300,1" on the range of a signed byte.
Result<std::vector<int8_t>> parse_i8_list(std::string_view value) {
  std::vector<int8_t> parts;
  for (size_t start = 0;;) {
    const auto comma = value.find(',', start);
    auto part = parse_signed<int8_t>(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!part) return Err(std::move(part.error()));
    parts.push_back(*part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 2) return Err("rxMonitorGain expects left,right");
  return parts;
}

namespace {

template <class T>
Result<T> parse_setting_value(std::string_view value) {
  // The final branch takes every type not named above it, so a new kind of field needs its own
  // branch here and a matching one in value_forms, or the help and the parser drift apart.
  if constexpr (std::is_same_v<T, bool>) return parse_bool_text(value);
  else if constexpr (std::is_same_v<T, uint8_t>) return parse_unsigned<uint8_t>(value);
  else if constexpr (std::is_same_v<T, int8_t>) return parse_signed<int8_t>(value);
  else return parse_i8_list(value);
}

// The value forms of a field's type, as parse_setting_value reads them.
template <class T>
constexpr std::string_view value_forms() {
  if constexpr (std::is_same_v<T, bool>) return "on or off: 1, on, yes, true / 0, off, no, false (any letter case)";
  else if constexpr (std::is_same_v<T, uint8_t>) return "0 to 255";
  else if constexpr (std::is_same_v<T, int8_t>) return "-128 to 127";
  else return "left,right, each -128 to 127";
}

}  // namespace

std::vector<std::string> settings_keys_help() {
  // Each kind once, in the order the table first uses it.
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kinds;
  device_service::for_each_setting([&](size_t row, auto member) {
    using Field = typename std::remove_reference_t<decltype(DeviceSettingsPatch{}.*member)>::value_type;
    const std::string_view forms = value_forms<Field>();
    // Kinds are matched by their help text, not by type, so two types with the same text would
    // share one group.
    auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == forms; });
    if (kind == kinds.end()) kind = kinds.insert(kinds.end(), {forms, {}});
    kind->second.push_back(device_service::SettingIdTable[row].key);
    return true;
  });
  constexpr size_t kWidth = 100;
  std::vector<std::string> lines{"Setting keys (in this letter case), by the VALUE they take:"};
  for (const auto& [forms, keys] : kinds) {
    lines.push_back(fmt::format("  {}:", forms));
    std::string line = "     ";
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string word = fmt::format(" {}{}", keys[i], i + 1 < keys.size() ? "," : "");
      // The word already includes its leading blank and its comma, so the sum is the true line
      // length. A line of exactly 100 characters is kept; one more starts a new line with the same
      // indent.
      if (line.size() + word.size() > kWidth) {
        lines.push_back(line);
        line = "     ";
      }
      line += word;
    }
    lines.push_back(line);
  }
  return lines;
}

Result<DeviceSettingsPatch> build_settings_patch(std::span<const std::string> entries) {
  DeviceSettingsPatch patch;
  for (const std::string& entry : entries) {
    // Splits at the first '=', so a value may contain more of them: "k=a=b" gives the key "k" and
    // the value "a=b".
    const auto eq = entry.find('=');
    if (eq == std::string::npos) return Err(fmt::format("setting must be key=value: {}", entry));
    const std::string_view key = std::string_view(entry).substr(0, eq);
    const std::string_view value = std::string_view(entry).substr(eq + 1);
    // The callback's return value only says whether to go on with the table, so these two carry
    // the outcome out. They keep an unknown key apart from a known key with a bad value.
    bool known = false;
    Status stored;
    device_service::for_each_setting([&](size_t row, auto member) {
      if (device_service::SettingIdTable[row].key != key) return true;
      known = true;
      using Field = typename std::remove_reference_t<decltype(patch.*member)>::value_type;
      auto parsed = parse_setting_value<Field>(value);
      if (!parsed) stored = Err(std::move(parsed.error()));
      else patch.*member = std::move(*parsed);
      // Ends the walk at the matching row; the rows before it returned true to go on.
      return false;
    });
    if (!known) return Err(fmt::format("unsupported setting key: {}", key));
    if (!stored) return Err(std::move(stored.error()));
  }
  return patch;
}

}  // namespace dz::headless
