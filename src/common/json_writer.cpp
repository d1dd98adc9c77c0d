/*
 * Appends JSON tokens straight to the caller's string, while a stack with one flag per open
 * container decides where commas and line breaks go. Value methods run before_value first, which
 * places the separator, then append their own text. A key places the separator itself and sets
 * after_key_, so that the value behind it adds none. The caller keeps the order: containers close
 * in the reverse order of opening, and in an object a value follows its key.
 */
#include "common/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/json.hpp"
#include "common/json_cursor.hpp"

namespace dz {
namespace {

// The one-letter escapes the JSON library writes; 0 for a control character,
// written as \u00XX.
constexpr char escape_of(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const size_t start = out.size();
  out += '"';
  size_t at = 0;
  for (;;) {
    // run is the index of the first byte that cannot be copied as it stands, or text.size() when
    // none is left.
    const size_t run = json_string_run(text, at);
    out.append(text.data() + at, run - at);
    if (run == text.size()) break;
    const auto c = static_cast<unsigned char>(text[run]);
    const char escape = escape_of(c);
    if (c >= 0x80) {
      // Not UTF-8: written again whole as the library replaces what is invalid.
      out.resize(start);
      // Cutting back to start also dropped the opening quotation mark, because to_compact brings
      // its own pair.
      out += to_compact(Json(std::string(text)));
      return;
    }
    if (escape != 0) {
      out += '\\';
      out += escape;
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    at = run + 1;
  }
  out += '"';
}

void JsonWriter::newline_indent(size_t depth) {
  out_ += '\n';
  out_.append(2 * depth, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no container around it, so it takes no separator.
  if (filled_.empty()) return;
  if (filled_.back()) out_ += ',';
  filled_.back() = true;
  if (pretty_) newline_indent(filled_.size());
}

void JsonWriter::key(std::string_view key) {
  if (filled_.back()) out_ += ',';
  filled_.back() = true;
  if (pretty_) newline_indent(filled_.size());
  append_json_string(out_, key);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::open(char bracket) {
  before_value();
  out_ += bracket;
  filled_.push_back(false);
}

void JsonWriter::close(char bracket) {
  // Read before the pop: an empty container closes right behind its opening bracket, a filled one
  // on a new line at the outer depth.
  const bool filled = filled_.back();
  filled_.pop_back();
  if (pretty_ && filled) newline_indent(filled_.size());
  out_ += bracket;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::number(uint64_t value) {
  before_value();
  // The longest values, 18446744073709551615 and -9223372036854775808, take 20 characters, so the
  // conversion always fits.
  char buffer[24];
  out_.append(buffer, static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer));
}

void JsonWriter::number(int64_t value) {
  before_value();
  char buffer[24];
  out_.append(buffer, static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer));
}

void JsonWriter::number(double value) {
  before_value();
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  char buffer[64];
  out_.append(buffer, static_cast<size_t>(nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value) - buffer));
}

void JsonWriter::f32(std::optional<float> value) {
  before_value();
  if (!value || !std::isfinite(*value)) {
    out_ += "null";
    return;
  }
  out_ += json_f32_text(*value);
}

std::string_view json_f32_text(float value) {
  // The float's shortest decimal read back as a double, written as the
  // library writes that double: exactly the records' f32 form. Confidences
  // repeat a great deal, so the texts of recent values are kept.
  struct Kept {
    uint32_t bits = 0;
    uint8_t length = 0;  // 0: nothing kept
    char text[30];
  };
  thread_local std::array<Kept, 1024> kept{};
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Folds the upper bits into the low ten; the mask works because the size is a power of two. 1.0f
  // has the bits 0x3F800000 and lands in slot 0x3F8, which is 1016.
  Kept& slot = kept[(bits ^ (bits >> 10) ^ (bits >> 20)) & (kept.size() - 1)];
  // An unused slot has bits 0, the same as 0.0f, so the length must be tested too. Comparing bits
  // rather than floats keeps 0.0 and -0.0 apart.
  if (slot.length == 0 || slot.bits != bits) {
    char shortest[32];
    const auto done = std::to_chars(shortest, shortest + sizeof shortest - 1, value);
    *done.ptr = '\0';
    char* end = nlohmann::detail::to_chars(slot.text, slot.text + sizeof slot.text, std::strtod(shortest, nullptr));
    slot.bits = bits;
    slot.length = static_cast<uint8_t>(end - slot.text);
  }
  return {slot.text, slot.length};
}

void JsonWriter::text_or_null(const std::optional<std::string>& value) {
  if (value) string(*value);
  else null();
}

}  // namespace dz
