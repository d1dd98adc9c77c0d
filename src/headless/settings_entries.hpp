#pragma once
// The `--set key=value` entries of the settings mode, turned into a patch.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "device_service/device_settings.hpp"

namespace dz::headless {

// "1", "on", "yes", "true" / "0", "off", "no", "false" after ASCII
// lower-casing; else "invalid bool: {}" with the value as given.
Result<bool> parse_bool_text(std::string_view value);

// Two signed bytes "left,right", parts untrimmed.
Result<std::vector<int8_t>> parse_i8_list(std::string_view value);

// The help's list of the keys, grouped by the values they take, with those
// values' forms as the parsers above read them.
std::vector<std::string> settings_keys_help();

// The patch holding exactly the given settings, entries taken in order (a
// later one for the same key wins). The first bad entry's text is the error.
Result<device_service::DeviceSettingsPatch> build_settings_patch(std::span<const std::string> entries);

}  // namespace dz::headless
