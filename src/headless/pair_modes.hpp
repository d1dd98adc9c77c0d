#pragma once
// Option values of the pairing modes.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.hpp"

namespace dz::headless {

// "1".."4", "start"/"start_pair", "stop"/"stop_pair", "clear"/"clear_pair",
// "query"/"query_state" after ASCII lower-casing; nothing means start (1).
// Else "unsupported rf pair action: {}" with the lower-cased value.
Result<uint8_t> parse_rf_pair_action(std::optional<std::string_view> value);

}  // namespace dz::headless
