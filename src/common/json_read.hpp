#pragma once
// The strict record reader: typed reads of JSON values that refuse what a
// record does not allow, with the reader's standard texts:
//   "invalid type: {found}, expected {what}"
//   "invalid value: {found}, expected {what}"
//   "invalid length {n}, expected {what}"
//   "missing field `{key}`", "duplicate field `{key}`"
// where {found} describes the value given ("integer `256`", "floating point
// `1.0`", "string \"x\"", "sequence", "map", "null", "boolean `true`").
// Integers are taken only in integer form: a number written with a fraction or
// an exponent is refused for every integer kind.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace dz::json_read {

std::string describe(const Json& value);
std::string quote_debug(std::string_view text);

std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
std::string invalid_length(size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// The reader's name of an integer type: "u8", "u16", "u32", "u64", "i8", ...
template <class T>
constexpr std::string_view int_name() {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if constexpr (std::is_unsigned_v<T>) {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  } else {
    if constexpr (sizeof(T) == 1) return "i8";
    else if constexpr (sizeof(T) == 2) return "i16";
    else if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
  }
}

template <class T>
Result<T> read_int(const Json& value, std::string_view expected = int_name<T>()) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return Err(invalid_value(value, expected));
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0 || static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return Err(invalid_value(value, expected));
    } else {
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return Err(invalid_value(value, expected));
    }
    return static_cast<T>(v);
  }
  return Err(invalid_type(value, expected));
}

Result<bool> read_bool(const Json& value, std::string_view expected = "a boolean");
Result<std::string> read_string(const Json& value, std::string_view expected = "a string");

// An array whose every element is read by `element`; anything else is an
// invalid type, expected "a sequence".
template <class T, class F>
Result<std::vector<T>> read_list(const Json& value, F&& element) {
  if (!value.is_array()) return Err(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto read = element(item);
    if (!read) return Err(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

// A member of an object, or nullptr when the key is absent or its value is null
// (an optional field is absent either way).
const Json* optional_member(const Json& object, std::string_view key);

// A member of an object that must be present (null counts as present and is
// left to the value's reader to refuse).
Result<const Json*> required_member(const Json& object, std::string_view key);

// Where a SAX reading stopped: the first error's text and, for a syntax error,
// the byte offset the parser had reached (0 when the handler itself refused).
// A SAX handler given to sax_parse_strict derives from it, so that the
// parser's own errors reach it through parse_error.
class SaxStop {
 public:
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex);
  // Records a refusal of the handler's own (the first one counts); answers
  // false, which stops the parser.
  bool refuse(std::string text);
  // The same, for a refusal that has a place in the text (a byte offset).
  bool refuse_at(std::string text, size_t offset);
  const std::string& error() const { return error_; }
  size_t error_offset() const { return error_offset_; }

 private:
  std::string error_;
  size_t error_offset_ = 0;
};

// The text of a SAX reading that did not succeed, in parse_strict's words:
// an exception's text, else the handler's stop, syntax errors with
// " at line {l} column {c}".
std::string sax_failure_text(std::string_view text, std::string thrown, const SaxStop& stop);

// How deep objects and arrays may nest in a text that the strict readers
// take. No record comes near it; a deeper text is refused before building it
// costs time and memory ("recursion limit exceeded at line {l} column {c}").
inline constexpr size_t kMaxNesting = 512;

// The byte offset just past the first opening bracket of `text` that nests
// deeper than `limit` (brackets inside strings do not count), or 0.
size_t offset_past_nesting(std::string_view text, size_t limit);

// Stands between the parser and a handler: passes every call on, and refuses
// an object or array that nests deeper than kMaxNesting.
template <class Sax>
class NestingGuard {
 public:
  NestingGuard(Sax& inner, std::string_view text) : inner_(inner), text_(text) {}

  bool null() { return inner_.null(); }
  bool boolean(bool v) { return inner_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return inner_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return inner_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) { return inner_.number_float(v, s); }
  bool string(std::string& v) { return inner_.string(v); }
  bool binary(Json::binary_t& v) { return inner_.binary(v); }
  bool key(std::string& k) { return inner_.key(k); }
  bool start_object(std::size_t n) { return deeper() && inner_.start_object(n); }
  bool end_object() {
    --depth_;
    return inner_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && inner_.start_array(n); }
  bool end_array() {
    --depth_;
    return inner_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    return inner_.parse_error(position, last_token, ex);
  }

 private:
  bool deeper() {
    if (++depth_ <= kMaxNesting) return true;
    return inner_.refuse_at("recursion limit exceeded", offset_past_nesting(text_, kMaxNesting));
  }

  Sax& inner_;
  std::string_view text_;
  size_t depth_ = 0;
};

// Runs nlohmann's SAX parser over `text` (one value, then only white space)
// into `sax`, a handler derived from SaxStop. Answers the failure text of
// sax_failure_text when the parser or the handler stopped. `Bytes` is the
// byte iterator (made from a `const char*`) that the parser is made for: a
// file that gives a type of its own gets a parser that is its own too.
template <class Sax, class Bytes = const char*>
Status sax_parse_strict(std::string_view text, Sax& sax) {
  static_assert(std::is_base_of_v<SaxStop, Sax>);
  bool ok = false;
  std::string thrown;
  NestingGuard<Sax> guard(sax, text);
  try {
    ok = Json::sax_parse(Bytes(text.data()), Bytes(text.data() + text.size()), &guard,
                         nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    thrown = ex.what();
  }
  if (ok) return {};
  return Err(sax_failure_text(text, std::move(thrown), sax));
}

// Parses JSON text, refusing a key that stands twice in one object
// ("duplicate field `{}`"); syntax errors are "{reason} at line {l} column {c}",
// the reason being the parser's own words. With `record_keys`, the text is one
// record that reads only those keys of its top-level object and skips every
// other value: only a repeat of one of them is refused.
Result<Json> parse_strict(std::string_view text, std::span<const std::string_view> record_keys = {});

// Reads a JSON text that another program composed, such as a message of the
// page. Nesting is limited as for parse_strict, with its text, and syntax
// errors read the same; but a key that stands twice keeps its last value, and
// the escape of a lone UTF-16 surrogate reads as U+FFFD: JSON.stringify writes
// a string holding one as "\ud800", which parse_strict refuses.
Result<Json> parse_lenient(std::string_view text);

// `text` with every \uXXXX escape of a lone surrogate inside its strings (a
// high one not followed by the escape of a low one, or a low one on its own)
// turned into \ufffd. Same length, so positions in it stay those of `text`.
std::string replace_lone_surrogates(std::string_view text);

}  // namespace dz::json_read
