#pragma once
// A JSON writer that appends straight to a text, for records whose writers
// know their keys: no JSON tree is built first. Its output is byte for byte
// what to_compact / to_pretty give for the same value (strings with the same
// escapes and UTF-8 kept as it is, floating point in the same shortest form,
// empty containers as "[]" and "{}"), so a record may be written either way.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace dz {

// A value's JSON text, written already: a command answers it as it stands.
struct JsonText {
  std::string text;
};

class JsonWriter {
 public:
  // Compact (no white space between tokens), or pretty with two-space
  // indentation and no final line feed.
  enum class Form { Compact, Pretty };
  explicit JsonWriter(std::string& out, Form form = Form::Compact) : out_(out), pretty_(form == Form::Pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The key of the object member whose value comes next.
  void key(std::string_view key);

  void string(std::string_view text);
  void null();
  void boolean(bool value);
  void number(uint64_t value);
  void number(int64_t value);
  // The double in the JSON library's shortest form ("0.5", "1.0", "1e-05").
  void number(double value);
  // The float's shortest decimal, as to_json of its f32 form prints it; null
  // when absent or not finite.
  void f32(std::optional<float> value);
  void text_or_null(const std::optional<std::string>& value);
  template <class T>
  void number_or_null(const std::optional<T>& value) {
    if (value) number(static_cast<std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>(*value));
    else null();
  }

 private:
  void open(char bracket);
  void close(char bracket);
  // Before a value: the separator and, in the pretty form, the line break
  // and indentation of an array element (a member's come with its key).
  void before_value();
  void newline_indent(size_t depth);

  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  // One entry per open container: whether it holds an element yet.
  std::vector<bool> filled_;
};

// The text JsonWriter::f32 writes for a finite float: a view that stays valid
// until the next call on the same thread.
std::string_view json_f32_text(float value);

// Appends `text` as a JSON string: the quotation mark, the backslash and the
// control characters escaped as the JSON library escapes them, every other
// character as it is; invalid UTF-8 is replaced as to_compact replaces it.
void append_json_string(std::string& out, std::string_view text);

}  // namespace dz
