#pragma once
// The forms of values in headless result lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hid_transport/hid_paths.hpp"

namespace dz::headless {

// The short display form of a device path that every `path=` field prints:
// the text between its first and second '#' (to the end without a second
// one); the whole path without '#'.
using hid_transport::short_hid_path;

// A raw field value with its control characters escaped (escape_control_chars),
// so that no value can break a line or forge another one. Everything else
// prints as it is.
std::string field_text(std::string_view value);

// The failure line of a headless run, "HEADLESS_FAIL {}" with the error text
// escaped by the same rule as the result lines: an error that carries a path
// from the command line cannot add a line of its own.
std::string failure_line(std::string_view error);

// A result line of JSON: the tag, one blank and the JSON text with DEL and
// the C1 controls escaped too (escape_terminal_controls), so that no value
// (a --device-path, a device's name) reaches the terminal as a control.
std::string json_line(std::string_view tag, std::string_view json_text);

// An optional text in debug form: None, or Some("...") with backslash, quote,
// tab, CR, LF and NUL escaped and other non-printable characters as \u{hex}.
std::string debug_text(const std::optional<std::string>& value);

// An optional number in debug form: None or Some(n).
std::string debug_number(std::optional<uint64_t> value);

// "true" / "false".
inline std::string_view truth(bool value) { return value ? "true" : "false"; }

// One result line: a tag, then " key=value" fields. Raw values go through
// field_text; JSON texts are appended whole after one blank.
class ResultLine {
 public:
  explicit ResultLine(std::string_view tag) : text_(tag) {}
  ResultLine& field(std::string_view key, std::string_view value);
  ResultLine& field(std::string_view key, uint64_t value);
  ResultLine& field(std::string_view key, int64_t value);
  ResultLine& field(std::string_view key, int value) { return field(key, static_cast<int64_t>(value)); }
  ResultLine& field(std::string_view key, bool value) { return field(key, truth(value)); }
  ResultLine& field(std::string_view key, const char* value) { return field(key, std::string_view(value)); }
  // An already formatted value (debug forms, hexadecimal) that holds no control character.
  ResultLine& formatted(std::string_view key, std::string_view value);
  // A bare word after a blank ("SERIAL_SCAN none").
  ResultLine& word(std::string_view value);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace dz::headless
