#pragma once
// A pull reader over JSON text for records whose shape the caller knows: it
// reads the tokens the caller asks for, in place, without building anything.
// It takes only a strict subset of JSON, and answers false (and stays failed)
// at anything outside it, without saying why: strings of valid UTF-8 whose
// escapes name no UTF-16 surrogate, keys without escapes, unsigned integers,
// non-negative numbers. What it accepts reads as the strict parser reads it;
// a caller that meets a false hands the whole text to the strict reader,
// which accepts or refuses it with its own texts.
#include <cstdint>
#include <string>
#include <string_view>

namespace dz {

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {}

  bool ok() const { return ok_; }
  // After white space: whether the next byte is `c` (taken when it is).
  bool take(char c);
  // The next byte after white space, or 0 at the end.
  char peek();
  // A literal null, taken when it stands next.
  bool take_null();
  // A key and its colon; the key is a view into the text.
  bool key(std::string_view& out);
  bool string(std::string& out);
  bool unsigned_integer(uint64_t& out);
  // A non-negative number of any form, as the strict parser reads it: an
  // integer form exactly (converted), any other form as the nearest double.
  bool number(double& out);
  // Only white space left.
  bool at_end();
  // Fails the cursor: for callers that meet something they do not take.
  bool fail() { return ok_ = false; }

 private:
  void skip_space();
  bool escape(std::string& out);

  std::string_view text_;
  size_t at_ = 0;
  bool ok_ = true;
};

// The end of the run of bytes from `from` on that a JSON string holds as
// they are: printable ASCII but the quotation mark and the backslash, and
// whole, valid UTF-8 sequences. What stands at the end (a quotation mark, a
// backslash, a control byte, a byte of no valid sequence, or the text's end)
// is the caller's to judge. Eight bytes at a time where they are ASCII.
size_t json_string_run(std::string_view text, size_t from);

// Whether `text` is one JSON value with only white space around it: the
// grammar, strings of valid UTF-8 whose escapes are whole (a lone surrogate
// escape counts as whole, as a script reads it), nesting of any depth. One
// pass, nothing built: for a text that is only passed on.
bool is_json_text(std::string_view text);

}  // namespace dz
