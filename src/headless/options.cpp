#include "headless/options.hpp"

#include <fmt/format.h>

#include "headless/number_parse.hpp"

namespace dz::headless {

Status scan_options(std::span<const std::string> args, std::span<const OptionSpec> specs) {
  for (size_t i = 0; i < args.size();) {
    const OptionSpec* spec = nullptr;
    for (const auto& candidate : specs) {
      if (candidate.name == args[i]) {
        spec = &candidate;
        break;
      }
    }
    if (!spec) return Err(fmt::format("unknown argument: {}", args[i]));
    std::optional<std::string_view> value;
    if (spec->takes_value && i + 1 < args.size()) value = args[i + 1];
    if (auto applied = spec->apply(value); !applied) return applied;
    i += spec->takes_value ? 2 : 1;
  }
  return {};
}

OptionSpec text_option(std::string_view name, std::optional<std::string>& into) {
  return {name, true, [&into](std::optional<std::string_view> value) -> Status {
            if (value) into = std::string(*value);
            else into.reset();
            return {};
          }};
}

OptionSpec flag_option(std::string_view name, bool& into) {
  return {name, false, [&into](std::optional<std::string_view>) -> Status {
            into = true;
            return {};
          }};
}

Result<uint16_t> parse_u16_option(std::string_view name, std::optional<std::string_view> value) {
  if (!value) return Err(fmt::format("{} requires a value", name));
  return parse_unsigned<uint16_t>(*value);
}

}  // namespace dz::headless
