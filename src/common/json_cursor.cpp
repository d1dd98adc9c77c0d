#include "common/json_cursor.hpp"

#include <bit>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dz {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the valid UTF-8 sequence of two to four bytes at `p` (the
// first byte at least 0x80), or 0: no overlong forms, no surrogates, nothing
// past U+10FFFF.
size_t utf8_sequence(const unsigned char* p, size_t left) {
  const unsigned char b0 = p[0];
  const auto cont = [&](size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return i < left && p[i] >= low && p[i] <= high;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

#if defined(__SSE2__)
// Whether the 16 bytes at `p` begin with four three-byte characters of the
// common form (leads E1–EC or EE–EF, each followed by two continuation
// bytes): the run of CJK text that a transcript is made of, checked four
// characters at a time. Any other byte sends the caller to the one-character
// checks, which hold every rule.
bool four_common_three_byte(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i continuation =
      _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))), _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i at_least_e1 = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(0xE1))), v);
  const __m128i at_most_ef = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(static_cast<char>(0xEF))), v);
  const __m128i is_ed = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xED)));
  const int leads = _mm_movemask_epi8(_mm_andnot_si128(is_ed, _mm_and_si128(at_least_e1, at_most_ef)));
  // Leads at bytes 0, 3, 6 and 9; continuations at the eight bytes between.
  constexpr int kLeads = 0x249;
  constexpr int kContinuations = 0xDB6;
  return (_mm_movemask_epi8(continuation) & 0xFFF) == kContinuations && (leads & kLeads) == kLeads;
}
#endif

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

size_t json_string_run(std::string_view text, size_t from) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t at = from;
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  for (;;) {
    while (at + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, bytes + at, sizeof word);
      // Any byte of the high half, below 0x20, a quotation mark or a backslash.
      const uint64_t attention = (word & kHigh) | ((word - 0x20 * kOnes) & ~word & kHigh) |
                                 has_zero(word ^ ('"' * kOnes)) | has_zero(word ^ ('\\' * kOnes));
      if (attention) {
        // The lowest flagged byte is always a true one (a borrow only runs
        // upwards), so the walk goes on from the first byte that needs it.
        if constexpr (std::endian::native == std::endian::little) at += std::countr_zero(attention) / 8;
        break;
      }
      at += 8;
    }
    // Byte by byte up to the next plain ASCII byte: text in a script of
    // three-byte characters (CJK) stays here, so its common sequence is
    // checked first, without a call.
    for (;;) {
      if (at >= size) return size;
      const unsigned char c = bytes[at];
      if (c < 0x80) {
        if (c < 0x20 || c == '"' || c == '\\') return at;
        ++at;
        break;
      }
#if defined(__SSE2__)
      if (size - at >= 16 && four_common_three_byte(bytes + at)) {
        at += 12;
        continue;
      }
#endif
      if (c >= 0xE1 && c != 0xED && c <= 0xEF && size - at >= 3 && (bytes[at + 1] & 0xC0) == 0x80 &&
          (bytes[at + 2] & 0xC0) == 0x80) {
        at += 3;
        continue;
      }
      const size_t length = utf8_sequence(bytes + at, size - at);
      if (length == 0) return at;
      at += length;
    }
  }
}

void JsonCursor::skip_space() {
  while (at_ < text_.size()) {
    const char c = text_[at_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++at_;
  }
}

bool JsonCursor::take(char c) {
  if (!ok_) return false;
  skip_space();
  if (at_ < text_.size() && text_[at_] == c) {
    ++at_;
    return true;
  }
  return false;
}

char JsonCursor::peek() {
  skip_space();
  return ok_ && at_ < text_.size() ? text_[at_] : '\0';
}

bool JsonCursor::take_null() {
  if (peek() != 'n') return false;
  if (text_.substr(at_, 4) != "null") return fail();
  at_ += 4;
  return true;
}

bool JsonCursor::key(std::string_view& out) {
  if (!take('"')) return fail();
  const size_t start = at_;
  while (at_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') break;
    if (c < 0x20 || c >= 0x80 || c == '\\') return fail();  // no record key needs more
    ++at_;
  }
  if (at_ == text_.size()) return fail();
  out = text_.substr(start, at_ - start);
  ++at_;
  return take(':') || fail();
}

bool JsonCursor::escape(std::string& out) {
  // at_ is past the backslash
  if (at_ >= text_.size()) return fail();
  const char c = text_[at_++];
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail();
  }
  if (at_ + 4 > text_.size()) return fail();
  unsigned unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit(text_[at_ + i]);
    if (digit < 0) return fail();
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  at_ += 4;
  if (unit >= 0xD800 && unit <= 0xDFFF) return fail();  // pairs are the strict reader's
  if (unit < 0x80) {
    out += static_cast<char>(unit);
  } else if (unit < 0x800) {
    out += static_cast<char>(0xC0 | (unit >> 6));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (unit >> 12));
    out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  }
  return true;
}

bool JsonCursor::string(std::string& out) {
  if (!take('"')) return fail();
  size_t run = at_;  // the start of the bytes not copied yet
  bool copied = false;
  for (;;) {
    at_ = json_string_run(text_, at_);
    if (at_ >= text_.size()) return fail();
    const char c = text_[at_];
    if (c == '"') {
      if (copied) out.append(text_.data() + run, at_ - run);
      else out.assign(text_.data() + run, at_ - run);
      ++at_;
      return true;
    }
    if (c != '\\') return fail();  // a control byte or no valid UTF-8
    if (!copied) out.clear();
    copied = true;
    out.append(text_.data() + run, at_ - run);
    ++at_;
    if (!escape(out)) return false;
    run = at_;
  }
}

bool JsonCursor::unsigned_integer(uint64_t& out) {
  skip_space();
  if (!ok_ || at_ >= text_.size() || !is_digit(text_[at_])) return fail();
  const size_t start = at_;
  while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
  if (text_[start] == '0' && at_ - start > 1) return fail();
  // A fraction or an exponent makes it another kind of number.
  if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return fail();
  const auto read = std::from_chars(text_.data() + start, text_.data() + at_, out);
  return (read.ec == std::errc() && read.ptr == text_.data() + at_) || fail();
}

bool JsonCursor::number(double& out) {
  skip_space();
  if (!ok_ || at_ >= text_.size() || !is_digit(text_[at_])) return fail();
  const size_t start = at_;
  while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
  if (text_[start] == '0' && at_ - start > 1) return fail();
  bool integer = true;
  if (at_ < text_.size() && text_[at_] == '.') {
    integer = false;
    const size_t digits = ++at_;
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    if (at_ == digits) return fail();
  }
  if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
    integer = false;
    ++at_;
    if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    const size_t digits = at_;
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    if (at_ == digits) return fail();
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + at_;
  if (integer) {
    // The strict parser reads an integer form as an integer, which then
    // converts; one too large for 64 bits it reads as a double itself.
    uint64_t value = 0;
    const auto read = std::from_chars(first, last, value);
    if (read.ec != std::errc() || read.ptr != last) return fail();
    out = static_cast<double>(value);
    return true;
  }
  const auto read = std::from_chars(first, last, out);
  return (read.ec == std::errc() && read.ptr == last) || fail();
}

bool JsonCursor::at_end() {
  skip_space();
  return ok_ && at_ == text_.size();
}

bool is_json_text(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t at = 0;
  // The open containers, '{' or '['.
  std::string open;
  const auto space = [&] {
    while (at < size && (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' || bytes[at] == '\t')) ++at;
  };
  const auto string = [&] {
    ++at;  // the opening quotation mark
    for (;;) {
      at = json_string_run(text, at);
      if (at >= size) return false;
      if (bytes[at] == '"') {
        ++at;
        return true;
      }
      if (bytes[at] != '\\') return false;  // a control byte or no valid UTF-8
      if (++at >= size) return false;
      const char e = static_cast<char>(bytes[at++]);
      if (e == 'u') {
        for (int i = 0; i < 4; ++i, ++at) {
          if (at >= size || hex_digit(static_cast<char>(bytes[at])) < 0) return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
  };
  const auto digits = [&] {
    const size_t start = at;
    while (at < size && is_digit(static_cast<char>(bytes[at]))) ++at;
    return at > start;
  };
  const auto number = [&] {
    if (bytes[at] == '-') ++at;
    if (at < size && bytes[at] == '0') ++at;
    else if (!digits()) return false;
    if (at < size && bytes[at] == '.') {
      ++at;
      if (!digits()) return false;
    }
    if (at < size && (bytes[at] == 'e' || bytes[at] == 'E')) {
      ++at;
      if (at < size && (bytes[at] == '+' || bytes[at] == '-')) ++at;
      if (!digits()) return false;
    }
    return true;
  };
  const auto word = [&](std::string_view w) {
    if (text.substr(at, w.size()) != w) return false;
    at += w.size();
    return true;
  };
  // One value at `at`; a container is opened and its first element (or its
  // end) is read by the loop below.
  for (;;) {
    space();
    if (at >= size) return false;
    const unsigned char c = bytes[at];
    bool scalar = true;
    if (c == '{' || c == '[') {
      open += static_cast<char>(c);
      ++at;
      space();
      if (at < size && bytes[at] == (c == '{' ? '}' : ']')) {
        open.pop_back();
        ++at;
      } else if (c == '{') {
        if (at >= size || bytes[at] != '"' || !string()) return false;
        space();
        if (at >= size || bytes[at++] != ':') return false;
        continue;
      } else {
        continue;
      }
    } else if (c == '"') {
      scalar = string();
    } else if (c == '-' || is_digit(static_cast<char>(c))) {
      scalar = number();
    } else {
      scalar = word("true") || word("false") || word("null");
    }
    if (!scalar) return false;
    // After a value: the next member or element, or the ends of containers.
    for (;;) {
      space();
      if (open.empty()) return at == size;
      if (at >= size) return false;
      const unsigned char next = bytes[at++];
      if (next == (open.back() == '{' ? '}' : ']')) {
        open.pop_back();
        continue;
      }
      if (next != ',') return false;
      if (open.back() == '{') {
        space();
        if (at >= size || bytes[at] != '"' || !string()) return false;
        space();
        if (at >= size || bytes[at++] != ':') return false;
      }
      break;
    }
  }
}

}  // namespace dz
