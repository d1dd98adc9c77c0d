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

// A JSON text as it goes to a terminal (result lines, reports a user may
// print): DEL and the C1 controls U+0080 to U+009F, which JSON writers keep
// raw and a terminal can act on (CSI, OSC), written as \u007f, \u009b, ...
// as JSON allows. Outside strings JSON has no such byte, and a valid UTF-8
// text stays valid, so the value read back is unchanged.
std::string escape_terminal_controls(std::string_view json_text);

}  // namespace dz
