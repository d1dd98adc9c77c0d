/*
 * Turns the text of a session JSON file into its compact form in one forward pass, and can also
 * pick the last timestamp out by scanning backwards from the end. The entry functions give a
 * Compactor the text and a buffer tail of the same size, and session() walks a fixed key order as
 * one chain of checks. Each token check skips leading white space, verifies the bytes at the read
 * position, copies them and moves on; the first mismatch ends the pass with false. Along the way
 * it fills four facts, and float texts that passed are remembered per thread.
 */
#include "ai_minutes_service/session_file_compactor.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/json_cursor.hpp"
#include "common/json_writer.hpp"

namespace dz::ai_minutes {
namespace {

// Copies the tokens of a text in the session writer's form to `out`, without
// the white space between them, checking each against that form. `out` has
// room for the whole text: the copy is never longer.
class Compactor {
 public:
  Compactor(std::string_view text, char* out) : text_(text), at_(0), out_(out), written_(out) {}

  size_t written() const { return static_cast<size_t>(written_ - out_); }

  bool session(SessionFacts& facts) {
    // The && chain runs left to right and stops at the first false, so its order is the required
    // key order. Facts are stored as they are met, so a failure further on leaves some of them
    // already set.
    return open('{') && key("id") && string(&facts.id) && next_key("title") && string() && next_key("source") &&
           string(&facts.source) && next_key("scene") && string() && next_key("mode") && string() &&
           next_key("status") && string(&facts.status) && next_key("localDir") && string() &&
           next_key("audioPath") && string_or_null() && next_key("sampleRate") && integer_or_null(0xFFFFFFFFu) &&
           next_key("channels") && integer_or_null(0xFFFFu) && next_key("durationMs") && integer_or_null() &&
           next_key("sizeBytes") && integer_or_null() && next_key("lastError") && string_or_null() &&
           next_key("cloudJobId") && string_or_null() && next_key("transcript") &&
           list([this] { return segment(); }) && next_key("summary") && summary_or_null() &&
           next_key("createdAt") && string() && next_key("updatedAt") && string(&facts.updatedAt) && close('}') &&
           at_end();
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  static bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
  }

  void skip_space() {
    while (at_ < text_.size() && is_space(text_[at_])) ++at_;
  }

  void put(const char* bytes, size_t length) {
    std::memcpy(written_, bytes, length);
    written_ += length;
  }

  bool open(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    *written_++ = c;
    return true;
  }
  // Both brackets and separators are one-byte tokens, so closing needs no logic of its own; the
  // name only makes the chains readable.
  bool close(char c) { return open(c); }

  // The key exactly as given, with its colon.
  bool key(std::string_view name) {
    skip_space();
    const size_t length = name.size() + 2;
    // at_ never passes the end, so the subtraction cannot wrap, and testing the length first keeps
    // the later reads in range. For id the length is 4: two letters and two quotes.
    if (text_.size() - at_ < length || text_[at_] != '"' || text_[at_ + length - 1] != '"' ||
        std::memcmp(text_.data() + at_ + 1, name.data(), name.size()) != 0) {
      return false;
    }
    put(text_.data() + at_, length);
    at_ += length;
    return open(':');
  }
  bool next_key(std::string_view name) { return open(',') && key(name); }

  bool take_null() {
    skip_space();
    // Near the end compare sees fewer than four bytes and simply differs. A mismatch consumes
    // nothing but white space, so the caller can still try a string or a number at the same place.
    if (text_.compare(at_, 4, "null") != 0) return false;
    put("null", 4);
    at_ += 4;
    return true;
  }

  // An escape as the writer writes it: a one-letter one where JSON has it,
  // \u00XX in lower case for the other control characters, nothing else.
  bool writer_escape() {
    // at_ is at the backslash
    if (text_.size() - at_ < 2) return false;
    const char c = text_[at_ + 1];
    if (c == '"' || c == '\\' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') {
      at_ += 2;
      return true;
    }
    if (c != 'u' || text_.size() - at_ < 6 || text_[at_ + 2] != '0' || text_[at_ + 3] != '0') return false;
    const char high = text_[at_ + 4];
    const char low = text_[at_ + 5];
    const bool low_hex = (low >= '0' && low <= '9') || (low >= 'a' && low <= 'f');
    if ((high != '0' && high != '1') || !low_hex) return false;
    const int unit = (high - '0') * 16 + (low <= '9' ? low - '0' : low - 'a' + 10);
    if (unit == '\b' || unit == '\f' || unit == '\n' || unit == '\r' || unit == '\t') return false;
    at_ += 6;
    return true;
  }

  // A string copied as it stands; `plain`, when given, takes its value,
  // which must then hold no escape.
  bool string(std::string* plain = nullptr) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    const size_t start = at_++;
    for (;;) {
      at_ = json_string_run(text_, at_);
      if (at_ >= text_.size()) return false;
      if (text_[at_] == '"') break;
      // A stop at any byte other than a quote or a backslash fails. With `plain` a backslash fails
      // too, since the raw bytes would then differ from the string's value.
      if (text_[at_] != '\\' || plain || !writer_escape()) return false;
    }
    ++at_;
    put(text_.data() + start, at_ - start);
    // at_ is now past the closing quote, so the two quotes come off the length: with start 10 and
    // at_ 14, the value is the 2 bytes from 11.
    if (plain) plain->assign(text_.data() + start + 1, at_ - start - 2);
    return true;
  }
  bool string_or_null() { return take_null() || string(); }

  // An unsigned integer in its plain form (no sign, no leading zero, no
  // fraction: what follows is the caller's to check) of at most `largest`.
  bool integer(uint64_t largest = UINT64_MAX) {
    skip_space();
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    const size_t digits = at_ - start;
    // A lone 0 passes but 07 does not. For 12.5 only 12 is taken here, and the caller's next token
    // then fails on the dot.
    if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
    uint64_t value = 0;
    const auto read = std::from_chars(text_.data() + start, text_.data() + at_, value);
    // from_chars reports a value beyond 64 bits through ec; the second test applies the field's
    // own limit, so 70000 fails where 65535 is the largest.
    if (read.ec != std::errc() || value > largest) return false;
    put(text_.data() + start, digits);
    return true;
  }
  bool integer_or_null(uint64_t largest = UINT64_MAX) { return take_null() || integer(largest); }

  // A 32-bit float as the writer writes it: the number read as the record
  // reads it (the nearest float), whose writer form is the text itself.
  bool f32_or_null() {
    if (take_null()) return true;
    skip_space();
    const size_t start = at_;
    while (at_ < text_.size() && is_number_byte(text_[at_])) ++at_;
    const std::string_view number = text_.substr(start, at_ - start);
    // The empty case must be refused before the table lookup, because an unused slot has length 0
    // and would match it. The upper bound keeps the text within a slot.
    if (number.empty() || number.size() > kNumberBytes) return false;
    if (!known_f32_form(number)) {
      double value = 0;
      const auto read = std::from_chars(number.data(), number.data() + number.size(), value);
      if (read.ec != std::errc() || read.ptr != number.data() + number.size()) return false;
      const float nearest = static_cast<float>(value);
      // Comparing texts, not values, is what rejects a second spelling of the same float. Only a
      // text that passes here is remembered, so a later table hit can skip the whole conversion.
      if (!std::isfinite(nearest) || json_f32_text(nearest) != number) return false;
      remember_f32_form(number);
    }
    put(number.data(), number.size());
    return true;
  }

  template <class F>
  bool list(F&& element) {
    if (!open('[')) return false;
    skip_space();
    // An empty list has to be caught before the loop, which demands an element first. That demand
    // also refuses a trailing comma, as the element check then meets the bracket.
    if (at_ < text_.size() && text_[at_] == ']') return close(']');
    for (;;) {
      if (!element()) return false;
      skip_space();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        *written_++ = ',';
        continue;
      }
      return close(']');
    }
  }

  bool segment() {
    return open('{') && key("startMs") && integer() && next_key("endMs") && integer() && next_key("speakerId") &&
           string() && next_key("speakerName") && string() && next_key("text") && string() &&
           next_key("confidence") && f32_or_null() && close('}');
  }

  bool action_item() {
    return open('{') && key("task") && string() && next_key("owner") && string_or_null() && next_key("due") &&
           string_or_null() && next_key("confidence") && f32_or_null() && close('}');
  }

  bool summary_or_null() {
    if (take_null()) return true;
    const auto texts = [this] { return list([this] { return string(); }); };
    return open('{') && key("title") && string() && next_key("detectedScene") && string() &&
           next_key("summary") && texts() && next_key("decisions") && texts() && next_key("risks") && texts() &&
           next_key("actionItems") && list([this] { return action_item(); }) && close('}');
  }

  bool at_end() {
    skip_space();
    return at_ == text_.size();
  }

  // Confidences repeat a great deal: the texts lately found in the writer's
  // form are kept, so that most are checked by a comparison.
  static constexpr size_t kNumberBytes = 31;
  struct KnownForm {
    uint8_t length = 0;  // 0: nothing kept
    char text[kNumberBytes];
  };
  static KnownForm& known_slot(std::string_view number) {
    // One table per thread, so no lock is needed. Texts that share a slot replace each other,
    // which costs only a repeated conversion, as a hit compares length and bytes.
    thread_local KnownForm known[256];
    uint32_t hash = 2166136261u;
    for (char c : number) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return known[hash & 255];
  }
  static bool known_f32_form(std::string_view number) {
    const KnownForm& slot = known_slot(number);
    return slot.length == number.size() && std::memcmp(slot.text, number.data(), number.size()) == 0;
  }
  static void remember_f32_form(std::string_view number) {
    KnownForm& slot = known_slot(number);
    std::memcpy(slot.text, number.data(), number.size());
    slot.length = static_cast<uint8_t>(number.size());
  }

  std::string_view text_;
  // Invariant: at_ <= text_.size(), and written_ never advances further than at_ has, which is why
  // the copies need no bounds check on the output.
  size_t at_;
  char* out_;
  char* written_;
};

}  // namespace

bool append_compact_session_file(std::string_view file_text, std::string& out, SessionFacts& facts) {
  const size_t start = out.size();
  bool read = false;
  // The tail is written without being zero-filled first. Growing may move the buffer, so
  // `file_text` must not be a view into `out`.
  out.resize_and_overwrite(start + file_text.size(), [&](char* data, size_t) {
    Compactor compactor(file_text, data + start);
    read = compactor.session(facts);
    // The returned value becomes the string's length: the old content plus the bytes copied, or
    // just the old content on failure. The verdict itself therefore leaves through `read`.
    return read ? start + compactor.written() : start;
  });
  return read;
}

bool compact_session_file(std::string_view file_text, std::string& out, SessionFacts& facts) {
  out.clear();
  return append_compact_session_file(file_text, out, facts);
}

std::optional<std::string_view> updated_at_at_end(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  size_t end = text.size();
  const auto back_space = [&] {
    while (end > 0 && is_space(text[end - 1])) --end;
  };
  // Steps `end` back over white space and then over the token. A mismatch does not restore `end`,
  // so callers give up at the first false.
  const auto back = [&](std::string_view token) {
    back_space();
    if (end < token.size() || text.substr(end - token.size(), token.size()) != token) return false;
    end -= token.size();
    return true;
  };
  if (!back("}") || !back("\"")) return std::nullopt;
  // Position of the value's closing quote. The scan below stops at a quote, a backslash or a
  // control byte, and only a quote is accepted as the value's start.
  const size_t close = end;
  while (end > 0 && text[end - 1] != '"' && text[end - 1] != '\\' && static_cast<unsigned char>(text[end - 1]) >= 0x20) --end;
  if (end == 0 || text[end - 1] != '"') return std::nullopt;
  // A view into `text`, valid only as long as that buffer. For a value "17" it is the two digits;
  // an empty value gives an empty view, not nullopt.
  const std::string_view value = text.substr(end, close - end);
  --end;
  // The key is checked last because the walk runs backwards: brace, closing quote, value, opening
  // quote, colon, key.
  if (!back(":") || !back("\"updatedAt\"")) return std::nullopt;
  return value;
}

}  // namespace dz::ai_minutes
