#pragma once
// The project's JSON value: nlohmann's ordered_json, so that records keep the
// key order their writers give them.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace dz {

using Json = nlohmann::ordered_json;

// Compact text, UTF-8 kept as it is (invalid bytes in strings become U+FFFD).
std::string to_compact(const Json& value);

// Pretty text with two-space indentation and no final line feed.
std::string to_pretty(const Json& value);

// Pretty text as to_pretty gives it, but with the members of every object in
// ascending byte order of their keys. Written without recursion, so that no
// depth of nesting can exhaust the stack.
std::string to_pretty_sorted(const Json& value);

// A JSON text as it goes to a terminal (result lines, reports a user may
// print): DEL and the C1 controls U+0080 to U+009F, which the texts above keep
// raw and a terminal can act on (CSI, OSC), written as \u007f, \u009b, ...
// as JSON allows. Outside strings JSON has no such byte, and the texts above
// are valid UTF-8, so the value read back is unchanged.
std::string escape_terminal_controls(std::string_view json_text);

}  // namespace dz
