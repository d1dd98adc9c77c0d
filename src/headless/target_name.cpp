/*
 * Maps a target word to its numeric code by lower-casing it and comparing it with a small fixed
 * table. apply_target passes a failed lookup on before it touches `into`, so a rejected word
 * leaves the caller's earlier value in place.
 */
#include "headless/target_name.hpp"

#include <array>
#include <fmt/format.h>
#include <utility>

namespace dz::headless {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Explicit ranges keep the result independent of the locale and leave the bytes of UTF-8
    // sequences alone.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Result<uint8_t> parse_target_name(std::optional<std::string_view> text) {
  static constexpr std::array<std::pair<std::string_view, uint8_t>, 7> kNames{{
      {"local", 0}, {"rx", 1}, {"tx1", 2}, {"tx2", 3}, {"tx3", 4}, {"tx4", 5}, {"box", 6}}};
  const std::string lowered = ascii_lower(text.value_or("rx"));
  for (const auto& [name, code] : kNames) {
    if (name == lowered) return code;
  }
  return Err(fmt::format("unsupported target: {}", lowered));
}

Status apply_target(uint8_t& into, std::optional<std::string_view> value) {
  auto parsed = parse_target_name(value);
  if (!parsed) return Err(std::move(parsed.error()));
  into = *parsed;
  return {};
}

}  // namespace dz::headless
