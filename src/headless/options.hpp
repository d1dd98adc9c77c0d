#pragma once
// Option scanning shared by the modes: options are recognised by their exact
// text; a value option takes the next argument whatever it is (it may begin
// with "--") and has none when it is the last argument; the last occurrence
// wins; anything else fails with "unknown argument: {}".
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace dz::headless {

struct OptionSpec {
  std::string_view name;
  bool takes_value = false;
  // Flags get nothing; value options get their value, or nothing when the
  // option was the last argument. An error ends the scan with that text.
  std::function<Status(std::optional<std::string_view> value)> apply;
};

Status scan_options(std::span<const std::string> args, std::span<const OptionSpec> specs);

// Stores the value (nothing when the option was last, which counts as not given).
OptionSpec text_option(std::string_view name, std::optional<std::string>& into);

// Sets the flag.
OptionSpec flag_option(std::string_view name, bool& into);

// "{} requires a value", or the integer parser's text.
Result<uint16_t> parse_u16_option(std::string_view name, std::optional<std::string_view> value);

}  // namespace dz::headless
