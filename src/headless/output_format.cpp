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

// Characters the debug form writes as \u{...}: controls, and the invisible
// format and separator characters.
bool escaped_in_debug(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x061C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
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
