#include "headless/output_format.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace dz::headless {

std::string short_hid_path(std::string_view path) {
  const auto first = path.find('#');
  if (first == std::string_view::npos) return std::string(path);
  const auto rest = path.substr(first + 1);
  return std::string(rest.substr(0, rest.find('#')));
}

std::string field_text(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out;
}

namespace {

// Characters the debug form writes as \u{...}: the non-printable ones, that
// is controls, format characters, separators other than the ASCII blank,
// private-use characters and noncharacters.
bool escaped_in_debug(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kNotPrintable[] = {
      {0x00, 0x1F},       {0x7F, 0x9F},       {0xA0, 0xA0},       {0xAD, 0xAD},       {0x0600, 0x0605},
      {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
      {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
      {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
      {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  if ((c & 0xFFFE) == 0xFFFE) return true;  // U+xxFFFE and U+xxFFFF of every plane
  for (const auto& range : kNotPrintable) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

// Decodes the character at `i` of valid UTF-8 text and moves past it.
char32_t next_scalar(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

}  // namespace

std::string debug_text(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  const std::string valid = utf8::decode_lossy(*value);
  const std::string_view s = valid;
  for (size_t i = 0; i < s.size();) {
    const char32_t c = next_scalar(s, i);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (escaped_in_debug(c)) out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        else utf8::append_scalar(out, c);
    }
  }
  out += "\")";
  return out;
}

std::string debug_number(std::optional<uint64_t> value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

ResultLine& ResultLine::field(std::string_view key, std::string_view value) {
  return formatted(key, field_text(value));
}

ResultLine& ResultLine::field(std::string_view key, uint64_t value) { return formatted(key, fmt::format("{}", value)); }

ResultLine& ResultLine::field(std::string_view key, int64_t value) { return formatted(key, fmt::format("{}", value)); }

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
