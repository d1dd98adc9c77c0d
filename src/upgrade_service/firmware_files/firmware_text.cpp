/*
 * Holds the text rules as pure functions with no shared state. Version text is trimmed, its base
 * is chosen from the prefix, and the digits go through one bounded parser; the display function
 * builds on that result and falls back to the raw text. Letter case is handled byte by byte for
 * ASCII alone, so results do not depend on the locale.
 */
#include "upgrade_service/firmware_files/firmware_text.hpp"

#include <fmt/format.h>

#include "common/text_trim.hpp"
#include "common/utf8.hpp"

namespace dz::upgrade {
namespace {

std::optional<uint32_t> parse_digits(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char ch : digits) {
    unsigned d;
    if (ch >= '0' && ch <= '9') d = static_cast<unsigned>(ch - '0');
    else if (base == 16 && ch >= 'a' && ch <= 'f') d = static_cast<unsigned>(ch - 'a' + 10);
    else if (base == 16 && ch >= 'A' && ch <= 'F') d = static_cast<unsigned>(ch - 'A' + 10);
    else return std::nullopt;
    // The value is at most 0xFFFFFFFF before this step, so the 64-bit product cannot overflow,
    // however long the input. For "4294967296" the last digit makes 429496729 * 10 + 6, one past
    // the limit, and the text is refused.
    value = value * base + d;
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  // Comparing sizes first spares the two lowered copies when the lengths differ.
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::optional<uint32_t> parse_version_code(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = text::trim(*text, text::Blanks::unicode);
  if (t.empty()) return std::nullopt;
  unsigned base = 10;
  if (t.starts_with("0x") || t.starts_with("0X")) {
    base = 16;
    t.remove_prefix(2);
  }
  // The sign is looked for after the prefix: "0x+1f" gives 31, while "+0x1f" is read as decimal
  // and fails at the 'x'.
  if (t.starts_with('+')) t.remove_prefix(1);
  return parse_digits(t, base);
}

std::string firmware_version_display(std::optional<std::string_view> version_name,
                                     std::optional<std::string_view> version_code) {
  if (version_name) {
    const auto name = text::trim(*version_name, text::Blanks::unicode);
    if (!name.empty()) return std::string(name);
  }
  if (version_code) {
    if (const auto v = parse_version_code(version_code)) {
      // The top byte is left out, so 0x1000000 counts as unknown and 0x5010203 shows as V1.2.3.
      if ((*v & 0xFFFFFF) == 0) return "未知";
      return fmt::format("V{}.{}.{}", (*v >> 16) & 255, (*v >> 8) & 255, *v & 255);
    }
    // Also reached by numbers too large for 32 bits, which are shown as written.
    const auto code = text::trim(*version_code, text::Blanks::unicode);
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
