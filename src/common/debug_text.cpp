#include "common/debug_text.hpp"

#include <cstdint>
#include <fmt/format.h>

#include "common/utf8.hpp"

namespace dz {
namespace {

// Characters written as \u{...}: the non-printable ones, that is controls,
// format characters, separators other than the ASCII blank, private-use
// characters and noncharacters.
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

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Decoded as characters, never as bytes: a C1 control is two bytes in UTF-8.
  const std::string valid = utf8::decode_lossy(text);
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
  out += '"';
  return out;
}

}  // namespace dz
