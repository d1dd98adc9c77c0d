#pragma once
// Text rules that firmware inspection shares: ASCII case, version
// codes and their display, and the target a path implies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dz::upgrade {

std::string ascii_lower(std::string_view text);

// Same length and equal when ASCII letters are compared without case.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// "0x"/"0X" and hexadecimal digits, or decimal digits, each after one optional
// '+', with a value that fits 32 bits; surrounding white space is ignored.
std::optional<uint32_t> parse_version_code(std::optional<std::string_view> text);

// The version a user sees: the trimmed name, else the code as "V{}.{}.{}" of
// its low three bytes ("未知" when they are all zero) or as the trimmed text
// when it is no number, else "未知".
std::string firmware_version_display(std::optional<std::string_view> version_name,
                                     std::optional<std::string_view> version_code);

// "rx", "tx" or "local" from substrings of the whole path, folders included.
std::string infer_target_from_path(std::string_view path);

}  // namespace dz::upgrade
