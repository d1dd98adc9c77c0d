#pragma once
// The project's JSON value: nlohmann's ordered_json, so that records keep the
// key order their writers give them.
#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace dz
