#pragma once
// Trimming by a named set of white-space characters. Each caller names the
// set its text is trimmed by, so that two callers never disagree on what
// "white space" means by accident.
#include <string_view>

namespace dz::text {

enum class Blanks {
  // The Unicode White_Space property: ASCII tab to carriage return and
  // space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
  // U+205F and U+3000. Bytes that are not one of those characters in UTF-8
  // are never white space, so an invalid byte is kept as it is.
  unicode,
  // Space and the ASCII controls tab, LF, VT, FF and CR (the C locale's
  // isspace).
  ascii,
  // Space and tab, the blanks inside an HTTP header line.
  space_tab,
  // Space, tab, CR and LF: what may follow the value at the end of an HTTP
  // header line.
  space_tab_line_end,
};

std::string_view trim_start(std::string_view text, Blanks set);
std::string_view trim_end(std::string_view text, Blanks set);
std::string_view trim(std::string_view text, Blanks set);

}  // namespace dz::text
