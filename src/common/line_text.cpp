/*
 * Copies a text byte by byte and replaces control characters with visible escapes, in one form for
 * plain lines and another for JSON text. Both forms share is_c1_at, which recognises the two-byte
 * C1 controls.
 */
#include "common/line_text.hpp"

#include <cstdint>
#include <fmt/format.h>

namespace dz {
namespace {

bool is_c0_or_del(unsigned char b) { return b < 0x20 || b == 0x7F; }

// U+0080 to U+009F in UTF-8: C2 80 to C2 9F.
bool is_c1_at(std::string_view text, size_t i) {
  // The length test keeps a C2 at the very end from reading past the text.
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

void append_escape(std::string& out, uint32_t c) {
  switch (c) {
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\0': out += "\\0"; break;
    default: out += fmt::format("\\u{{{:x}}}", c);
  }
}

}  // namespace

std::string escape_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (is_c0_or_del(b)) {
      append_escape(out, b);
    } else if (is_c1_at(text, i)) {
      // After C2 the second byte equals the code point: C2 85 is U+0085.
      append_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string escape_terminal_controls(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (size_t i = 0; i < json_text.size(); ++i) {
    const auto b = static_cast<unsigned char>(json_text[i]);
    // Bytes below 0x20 pass through, since line feeds between the tokens of indented JSON must
    // stay.
    if (b == 0x7F) {
      out += "\\u007f";
    } else if (is_c1_at(json_text, i)) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(json_text[++i]));
    } else {
      out += json_text[i];
    }
  }
  return out;
}

}  // namespace dz
