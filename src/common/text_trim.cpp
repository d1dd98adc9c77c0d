#include "common/text_trim.hpp"

#include <array>

namespace dz::text {
namespace {

// The White_Space characters beyond ASCII, as their UTF-8 bytes. Matching
// whole encodings (rather than decoding scalars) keeps a lone byte 0x85 or
// 0xA0, which is no character, from being taken for one.
constexpr std::array<std::string_view, 19> kUnicodeBeyondAscii = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

std::string_view single_bytes(Blanks set) {
  switch (set) {
    case Blanks::unicode:
    case Blanks::ascii: return " \t\n\v\f\r";
    case Blanks::space_tab: return " \t";
    case Blanks::space_tab_line_end: return " \t\r\n";
  }
  return {};
}

// The byte length of the white-space character at the start (or end) of
// `text`, or 0.
size_t blank_at(std::string_view text, Blanks set, bool at_end) {
  if (text.empty()) return 0;
  if (single_bytes(set).find(at_end ? text.back() : text.front()) != std::string_view::npos) return 1;
  if (set != Blanks::unicode) return 0;
  const auto matches = [&](std::string_view mark) { return at_end ? text.ends_with(mark) : text.starts_with(mark); };
  for (std::string_view mark : kUnicodeBeyondAscii) {
    if (matches(mark)) return mark.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_start(std::string_view text, Blanks set) {
  while (const size_t n = blank_at(text, set, false)) text.remove_prefix(n);
  return text;
}

std::string_view trim_end(std::string_view text, Blanks set) {
  while (const size_t n = blank_at(text, set, true)) text.remove_suffix(n);
  return text;
}

std::string_view trim(std::string_view text, Blanks set) { return trim_end(trim_start(text, set), set); }

}  // namespace dz::text
