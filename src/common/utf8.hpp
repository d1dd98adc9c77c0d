#pragma once
// UTF-8 text helpers. Texts are std::string holding UTF-8; counts and cuts are
// by Unicode scalar value, never by byte, so a character is never split.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dz::utf8 {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence by U+FFFD.
std::string decode_lossy(std::span<const uint8_t> bytes);
std::string decode_lossy(std::string_view bytes);

bool is_valid(std::string_view text);

// True when `index` is 0, the length, or the first byte of a character.
bool is_char_boundary(std::string_view text, size_t index);

// The largest character boundary at or below `max_bytes`.
size_t floor_char_boundary(std::string_view text, size_t max_bytes);

// Number of Unicode scalar values of valid UTF-8 text.
size_t scalar_count(std::string_view text);

// The first `count` scalar values of the text (the whole text when shorter).
std::string take_chars(std::string_view text, size_t count);

// Appends the UTF-8 form of one scalar value.
void append_scalar(std::string& out, char32_t scalar);

}  // namespace dz::utf8
