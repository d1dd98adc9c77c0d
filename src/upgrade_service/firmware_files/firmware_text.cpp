#include "upgrade_service/firmware_files/firmware_text.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace dz::upgrade {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the scalar value that starts at `i` (valid UTF-8 assumed where
// the text is valid; a stray byte counts as itself and is never white space).
char32_t scalar_at(std::string_view s, size_t i, size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) & 0x3F : 0; };
  if (b < 0x80) {
    len = 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0 && i + 1 < s.size()) {
    len = 2;
    return ((b & 0x1F) << 6) | cont(1);
  }
  if ((b & 0xF0) == 0xE0 && i + 2 < s.size()) {
    len = 3;
    return ((b & 0x0F) << 12) | (cont(1) << 6) | cont(2);
  }
  len = 1;
  return 0xFFFD;
}

// The byte length of the white-space character that ends at `end`, or 0.
size_t white_space_before(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    const size_t start = end - len;
    if (!utf8::is_char_boundary(s, start)) continue;
    size_t got = 0;
    const char32_t c = scalar_at(s, start, got);
    return got == len && is_white_space(c) ? len : 0;
  }
  return 0;
}

std::optional<uint32_t> parse_digits(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char ch : digits) {
    unsigned d;
    if (ch >= '0' && ch <= '9') d = static_cast<unsigned>(ch - '0');
    else if (base == 16 && ch >= 'a' && ch <= 'f') d = static_cast<unsigned>(ch - 'a' + 10);
    else if (base == 16 && ch >= 'A' && ch <= 'F') d = static_cast<unsigned>(ch - 'A' + 10);
    else return std::nullopt;
    value = value * base + d;
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

std::string_view trim(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t len = 0;
    if (!is_white_space(scalar_at(text, start, len))) break;
    start += len;
  }
  size_t end = text.size();
  while (end > start) {
    const size_t len = white_space_before(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(start, end - start);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::optional<uint32_t> parse_version_code(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = trim(*text);
  if (t.empty()) return std::nullopt;
  unsigned base = 10;
  if (t.starts_with("0x") || t.starts_with("0X")) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.starts_with('+')) t.remove_prefix(1);
  return parse_digits(t, base);
}

std::string firmware_version_display(std::optional<std::string_view> version_name,
                                     std::optional<std::string_view> version_code) {
  if (version_name) {
    const auto name = trim(*version_name);
    if (!name.empty()) return std::string(name);
  }
  if (version_code) {
    if (const auto v = parse_version_code(version_code)) {
      if ((*v & 0xFFFFFF) == 0) return "未知";
      return fmt::format("V{}.{}.{}", (*v >> 16) & 255, (*v >> 8) & 255, *v & 255);
    }
    const auto code = trim(*version_code);
    if (!code.empty()) return std::string(code);
  }
  return "未知";
}

std::string infer_target_from_path(std::string_view path) {
  const std::string lower = ascii_lower(utf8::decode_lossy(path));
  if (lower.find("_rx") != std::string::npos || lower.find("lrq52") != std::string::npos) return "rx";
  if (lower.find("_tx") != std::string::npos) return "tx";
  return "local";
}

}  // namespace dz::upgrade
