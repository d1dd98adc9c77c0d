#pragma once
// The debug form of a text, as device texts and the strict reader's found
// values show it: in double quotes, with backslash, quote, tab, CR, LF and NUL
// written as \\ \" \t \r \n \0 and every other non-printable character (C0
// and C1 controls, DEL, format characters, separators other than the ASCII
// blank, private-use characters, noncharacters) as \u{hex}. Invalid UTF-8 is
// replaced by U+FFFD first.
#include <string>
#include <string_view>

namespace dz {

std::string debug_quoted(std::string_view text);

}  // namespace dz
