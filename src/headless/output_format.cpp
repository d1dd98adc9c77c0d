/*
 * Builds the text of headless result lines so that a value cannot break the line it stands in. Raw
 * texts pass through an escape first, while numbers and debug forms are appended as they are; each
 * field overload ends in formatted.
 */
#include "headless/output_format.hpp"

#include <fmt/format.h>

#include "common/debug_text.hpp"
#include "common/line_text.hpp"

namespace dz::headless {

std::string field_text(std::string_view value) { return escape_control_chars(value); }

std::string failure_line(std::string_view error) { return "HEADLESS_FAIL " + escape_control_chars(error); }

std::string json_line(std::string_view tag, std::string_view json_text) {
  return std::string(tag) + ' ' + escape_terminal_controls(json_text);
}

std::string debug_text(const std::optional<std::string>& value) {
  if (!value) return "None";
  // The wrapping keeps a missing value (None) apart from the text "None", which prints as
  // Some("None").
  return "Some(" + debug_quoted(*value) + ")";
}

std::string debug_number(std::optional<uint64_t> value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

ResultLine& ResultLine::field(std::string_view key, std::string_view value) {
  return formatted(key, field_text(value));
}

ResultLine& ResultLine::field(std::string_view key, uint64_t value) { return formatted(key, fmt::format("{}", value)); }

ResultLine& ResultLine::field(std::string_view key, int64_t value) { return formatted(key, fmt::format("{}", value)); }

// Escapes neither key nor value, so raw text has to come in through field or word. Returning the
// line itself lets calls be chained.
ResultLine& ResultLine::formatted(std::string_view key, std::string_view value) {
  text_ += ' ';
  text_ += key;
  text_ += '=';
  text_ += value;
  return *this;
}

ResultLine& ResultLine::word(std::string_view value) {
  text_ += ' ';
  text_ += field_text(value);
  return *this;
}

}  // namespace dz::headless
