#include "device_service/text_trim.hpp"

#include <cstdint>

namespace dz::device_service {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// The scalar of the well-formed sequence at `at` of length `n`.
char32_t scalar_at(std::string_view text, size_t at, size_t n) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (n) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  // Walk the characters once, remembering where the first non-space one
  // starts and where the last one ends.
  size_t begin = text.size();
  size_t end = 0;
  for (size_t at = 0; at < text.size();) {
    size_t n = sequence_length(static_cast<unsigned char>(text[at]));
    if (at + n > text.size()) n = 1;
    if (!is_white_space(scalar_at(text, at, n))) {
      if (begin == text.size()) begin = at;
      end = at + n;
    }
    at += n;
  }
  return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

}  // namespace dz::device_service
