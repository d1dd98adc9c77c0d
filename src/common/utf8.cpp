/*
 * Checks, repairs, measures and builds UTF-8 text. decode_lossy and is_valid both walk the bytes
 * through valid_length, one character at a time; the first replaces a bad part and goes on, the
 * second stops at it. The boundary and counting functions only ask whether a byte is a
 * continuation byte (10xxxxxx), so their results fit whole characters only in text that is already
 * valid.
 */
#include "common/utf8.hpp"

namespace dz::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid character starting at `i`, or 0 when the bytes there do
// not start one; `bad` is then the length of the maximal invalid subpart.
size_t valid_length(const uint8_t* p, size_t n, size_t& bad) {
  // Needs n of at least 1; both callers loop only while bytes are left.
  const uint8_t b0 = p[0];
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  // Only the second byte's range depends on the first: 0xE0 and 0xF0 raise lo to refuse overlong
  // forms, 0xED lowers hi to refuse surrogates, and 0xF4 lowers it to stay within U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (k >= n) return 0;
    const uint8_t b = p[k];
    const uint8_t l = k == 1 ? lo : 0x80;
    const uint8_t h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // Bytes accepted so far count as one bad part: E2 82 41 fails at k = 2 with bad = 2, so
    // decode_lossy writes one replacement and then reads 41 as a letter.
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string decode_lossy(std::span<const uint8_t> bytes) {
  std::string out;
  // Enough for valid input; a replacement takes three bytes and may stand for one, so the string
  // can still grow.
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 1;
    const size_t len = valid_length(bytes.data() + i, bytes.size() - i, bad);
    if (len) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
      i += len;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

std::string decode_lossy(std::string_view bytes) {
  return decode_lossy(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

bool is_valid(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    size_t bad;
    const size_t len = valid_length(p + i, text.size() - i, bad);
    if (!len) return false;
    i += len;
  }
  return true;
}

bool is_char_boundary(std::string_view text, size_t index) {
  if (index == 0 || index == text.size()) return true;
  if (index > text.size()) return false;
  return (static_cast<uint8_t>(text[index]) & 0xC0) != 0x80;
}

size_t floor_char_boundary(std::string_view text, size_t max_bytes) {
  if (max_bytes >= text.size()) return text.size();
  // In E2 82 AC 41 a limit of 2 steps back to 0, while 3 is a boundary and stays.
  size_t i = max_bytes;
  while (i > 0 && !is_char_boundary(text, i)) --i;
  return i;
}

size_t scalar_count(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string take_chars(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) {
      // Cutting at the next character's first byte, not once the count is reached, keeps the last
      // character's continuation bytes.
      if (seen == count) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

// Expects a Unicode scalar value, as the range is not checked here. The lead byte carries the top
// bits and each later byte six more: U+20AC becomes E2 82 AC.
void append_scalar(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace dz::utf8
