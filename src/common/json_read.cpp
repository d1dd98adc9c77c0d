#include "common/json_read.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <memory>
#include <optional>

#include "common/debug_text.hpp"
#include "common/keyed_hash.hpp"

namespace dz::json_read {

std::string quote_debug(std::string_view text) { return debug_quoted(text); }

namespace {
// The shortest decimal digits that read back as the same value, in plain
// notation (never an exponent), a whole number keeping its ".0": 1e20 is
// "100000000000000000000.0", 1e-7 is "0.0000001".
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The longest plain form of a double is its 309 integer digits (or 1074
  // fraction digits after "0." for the smallest subnormal), plus the sign.
  char buffer[1100];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}
}  // namespace

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string: return "string " + quote_debug(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "discarded";
  }
  return "unknown";
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}
std::string invalid_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}
std::string invalid_length(size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

Result<bool> read_bool(const Json& value, std::string_view expected) {
  if (!value.is_boolean()) return Err(invalid_type(value, expected));
  return value.get<bool>();
}

Result<std::string> read_string(const Json& value, std::string_view expected) {
  if (!value.is_string()) return Err(invalid_type(value, expected));
  return value.get<std::string>();
}

const Json* optional_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<const Json*> required_member(const Json& object, std::string_view key) {
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end()) return &*it;
  }
  return Err(missing_field(key));
}

namespace {

// nlohmann's message without its exception prefix, its own position and the
// echo of the input it last read (which can hold any slice of the text):
// "[json.exception.parse_error.101] parse error at line 1, column 10: syntax
// error while parsing value - invalid literal; last read: 'tru}'" becomes
// "syntax error while parsing value - invalid literal".
std::string reader_message(std::string message, const std::string& last_token) {
  if (message.starts_with("[json.exception.")) {
    if (const size_t end = message.find("] "); end != std::string::npos) message.erase(0, end + 2);
  }
  if (message.starts_with("parse error")) {
    if (const size_t colon = message.find(": "); colon != std::string::npos) message.erase(0, colon + 2);
  }
  const std::string echo = "; last read: '" + last_token + "'";
  if (const size_t at = message.find(echo); at != std::string::npos) message.erase(at, echo.size());
  return message;
}

// Builds the DOM like nlohmann's own SAX DOM parser, and refuses a repeated
// key where the reading asks for it. An object's members are appended in
// document order; a key that stands again (where repeats are allowed) gives
// its value to the member it named first, as the library's own reading does.
// The library's object finds a key by walking its members, so a wide object
// gets an index of its keys: finding the member of each key costs the same
// however many members came before it.
class StrictSax : public SaxStop {
 public:
  StrictSax(Json& root, std::span<const std::string_view> record_keys, bool refuse_repeats = true)
      : root_(root), record_keys_(record_keys), refuse_repeats_(refuse_repeats) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    stack_.emplace_back(place(Json::object()));
    return true;
  }
  bool key(std::string& k) {
    Open& top = stack_.back();
    auto& members = members_of(*top.value);
    const auto [at, fresh] = top.member_of(k, members);
    if (!fresh && checks_repeats_of(k)) return refuse(duplicate_field(k));
    if (fresh) members.emplace_back(std::move(k), nullptr);
    top.pending = at;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.emplace_back(place(Json::array()));
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

 private:
  // An object of fewer members finds a key by walking them; a wider one
  // through an index, built when it reaches this many.
  static constexpr size_t kWalkedMembers = 16;

  // An object's members as the vector they are kept in (the object's own
  // operator[] takes a key, not a place).
  using Members = Json::object_t::Container;
  static Members& members_of(Json& object) { return object.get_ref<Json::object_t&>(); }

  // The places of an object's members by their keys: open addressing over
  // the members themselves, so that no key is copied and no node allocated.
  class KeyIndex {
   public:
    // The place of the member named `k`, or none after taking `place` (the
    // end) for it.
    std::optional<size_t> find_or_add(const Members& members, const std::string& k, size_t place) {
      if (2 * (place + 1) > slots_.size()) grow(members, place);
      size_t at = slot_of(k);
      for (; slots_[at] != 0; at = (at + 1) & (slots_.size() - 1)) {
        if (members[slots_[at] - 1].first == k) return slots_[at] - 1;
      }
      slots_[at] = static_cast<uint32_t>(place + 1);
      return std::nullopt;
    }

   private:
    // Keyed per process: keys chosen to collide in an unkeyed hash (the
    // standard library's, whose collisions anyone can compute) would make
    // every probe walk one ever longer run of slots.
    size_t slot_of(const std::string& k) const { return keyed_hash(k) & (slots_.size() - 1); }
    // Room for at least twice the members there are; every member before
    // `count` placed again.
    void grow(const Members& members, size_t count) {
      slots_.assign(std::max<size_t>(64, std::bit_ceil(2 * (count + 1))), 0);
      for (size_t i = 0; i < count; ++i) {
        size_t at = slot_of(members[i].first);
        while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
        slots_[at] = static_cast<uint32_t>(i + 1);
      }
    }

    // A member's place + 1, 0 for an empty slot. A text of 2^32 members
    // would be 16 GiB long; far beyond what any reader takes.
    std::vector<uint32_t> slots_;
  };

  // One open object or array.
  struct Open {
    explicit Open(Json* opened) : value(opened) {}

    Json* value;
    size_t pending = 0;  // an object: the member whose value comes next
    std::unique_ptr<KeyIndex> index;

    // The place of the member that `k` names and whether it is new (its
    // place is then the end).
    std::pair<size_t, bool> member_of(const std::string& k, const Members& members) {
      const size_t count = members.size();
      if (!index && count < kWalkedMembers) {
        for (size_t i = 0; i < count; ++i) {
          if (members[i].first == k) return {i, false};
        }
        return {count, true};
      }
      if (!index) index = std::make_unique<KeyIndex>();
      if (const auto found = index->find_or_add(members, k, count)) return {*found, false};
      return {count, true};
    }
  };

  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Open& top = stack_.back();
    Json& parent = *top.value;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = members_of(parent)[top.pending].second;
    slot = std::move(value);
    return &slot;
  }

  // Every key of every object, or only the record's own keys of the top-level
  // object: a repeat inside a value the record skips does not matter.
  bool checks_repeats_of(const std::string& k) const {
    if (!refuse_repeats_) return false;
    if (record_keys_.empty()) return true;
    return stack_.size() == 1 && std::find(record_keys_.begin(), record_keys_.end(), k) != record_keys_.end();
  }

  Json& root_;
  std::span<const std::string_view> record_keys_;
  bool refuse_repeats_;
  std::vector<Open> stack_;
};

// "line L column C" of a byte offset, counting columns in bytes from 1.
std::string position_of(std::string_view text, size_t offset) {
  size_t line = 1, column = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("line {} column {}", line, column);
}

}  // namespace

bool SaxStop::parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
  if (error_.empty()) {
    error_ = reader_message(ex.what(), last_token);
    error_offset_ = position;
  }
  return false;
}

bool SaxStop::refuse(std::string text) {
  if (error_.empty()) error_ = std::move(text);
  return false;
}

bool SaxStop::refuse_at(std::string text, size_t offset) {
  if (error_.empty()) {
    error_ = std::move(text);
    error_offset_ = offset;
  }
  return false;
}

size_t offset_past_nesting(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return i + 1;
    } else if (c == '}' || c == ']') {
      if (depth > 0) --depth;
    }
  }
  return 0;
}

std::string sax_failure_text(std::string_view text, std::string thrown, const SaxStop& stop) {
  const auto cleaned = [](std::string reason) {
    if (reason.starts_with("[json.exception")) return reader_message(std::move(reason), "");
    return reason;
  };
  if (!thrown.empty()) return cleaned(std::move(thrown));
  std::string reason = cleaned(stop.error());
  if (stop.error_offset()) return fmt::format("{} at {}", reason, position_of(text, stop.error_offset()));
  return reason;
}

Result<Json> parse_strict(std::string_view text, std::span<const std::string_view> record_keys) {
  Json root;
  StrictSax sax(root, record_keys);
  if (auto parsed = sax_parse_strict(text, sax); !parsed) return Err(std::move(parsed.error()));
  return root;
}

namespace {

// The value of the four hexadecimal digits at `at`, or -1.
int hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogates(std::string_view text) {
  std::string out(text);
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) continue;
    if (text[i + 1] != 'u') {
      ++i;  // a one-letter escape, "\\" and "\"" included
      continue;
    }
    const int unit = hex4(text, i + 2);
    if (unit < 0) continue;  // a broken escape is the parser's to report
    if (is_high_surrogate(unit) && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
        is_low_surrogate(hex4(text, i + 8))) {
      i += 11;  // a whole pair
      continue;
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) out.replace(i + 2, 4, "fffd");
    i += 5;
  }
  return out;
}

Result<Json> parse_lenient(std::string_view text) {
  const std::string readable = replace_lone_surrogates(text);
  Json root;
  StrictSax sax(root, {}, /*refuse_repeats=*/false);
  if (auto parsed = sax_parse_strict(readable, sax); !parsed) return Err(std::move(parsed.error()));
  return root;
}

}  // namespace dz::json_read
