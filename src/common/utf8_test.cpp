/*
 * Checks the text helpers against hand-written byte strings, so the expected results depend
 * neither on the source file's encoding nor on the helpers themselves.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace dz::utf8 {

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"abc", "abc"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE4\xBD", "\xEF\xBF\xBD"},                       // truncated 3-byte sequence: one U+FFFD
      {"\xE4\xBD" "A", "\xEF\xBF\xBD" "A"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte replaced
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_lossy(c.in), c.out) << c.in;
}

TEST(Utf8, CountsAndCutsByScalarValue) {
  // Nine bytes for four characters: they start at bytes 0, 1, 4 and 5. Index 2 therefore falls
  // inside the second character, a limit of 3 bytes drops back to 1, and a limit of 4 stays where
  // it is.
  const std::string text = "a\xE4\xBD\xA0" "b\xF0\x9F\x98\x80";  // a 你 b 😀
  EXPECT_EQ(scalar_count(text), 4u);
  EXPECT_EQ(take_chars(text, 2), "a\xE4\xBD\xA0");
  EXPECT_EQ(take_chars(text, 10), text);
  EXPECT_EQ(take_chars(text, 0), "");
  EXPECT_FALSE(is_char_boundary(text, 2));
  EXPECT_EQ(floor_char_boundary(text, 3), 1u);
  EXPECT_EQ(floor_char_boundary(text, 4), 4u);
  EXPECT_TRUE(is_valid(text));
  EXPECT_FALSE(is_valid("\xE4\xBD"));
}

}  // namespace dz::utf8
