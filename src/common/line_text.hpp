#pragma once
// The one rule for texts that become a line of the program's output (headless
// result and failure lines, application log lines): every control character
// is written escaped, so that no text can end a line or start a forged one.
#include <string>
#include <string_view>

namespace dz {

// Tab, LF, CR and NUL as \t \n \r \0, every other control character (C0, DEL
// and, decoded from UTF-8, C1) as \u{hex}, as the debug form writes them.
// Everything else, backslashes and bytes that are not valid UTF-8 included,
// stays as it is: a path keeps its look.
std::string escape_control_chars(std::string_view text);

}  // namespace dz
