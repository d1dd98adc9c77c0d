#pragma once
// Target names of the command line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace dz::headless {

// "local", "rx", "tx1".."tx4", "box" after ASCII lower-casing, exactly (no
// trimming); absent means "rx". Else "unsupported target: {}" with the
// lower-cased text.
Result<uint8_t> parse_target_name(std::optional<std::string_view> text);

// `--target`: read with parse_target_name as soon as it is met; as the last
// argument it means "rx".
Status apply_target(uint8_t& into, std::optional<std::string_view> value);

// ASCII letters lower-cased, everything else kept.
std::string ascii_lower(std::string_view text);

}  // namespace dz::headless
