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
// A number of either form.
Result<double> read_f64(const Json& value, std::string_view expected = "f64");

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
  try {
    ok = Json::sax_parse(Bytes(text.data()), Bytes(text.data() + text.size()), &sax,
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

}  // namespace dz::json_read
