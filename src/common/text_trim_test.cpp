/*
 * Runs trim over a table of texts, one set of blanks per row, and then trim_start and trim_end by
 * themselves. The rows pair what a set removes with near misses it must keep, such as cut
 * sequences and characters that belong only to another set.
 */
#include "common/text_trim.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dz::text {
namespace {

struct Case {
  const char* what;
  std::string text;
  Blanks set;
  std::string trimmed;
};

TEST(TextTrim, EachSetTrimsItsOwnCharactersAndKeepsEveryOther) {
  // A hex escape swallows every hex digit that follows it, so the kept letter right after one is
  // x; an a there would become part of the escape.
  const Case cases[] = {
      {"every ASCII blank, unicode", " \t\n\v\f\rx y\r\f\v\n\t ", Blanks::unicode, "x y"},
      {"every ASCII blank, ascii", " \t\n\v\f\rx y\r\f\v\n\t ", Blanks::ascii, "x y"},
      {"NEL, NBSP, ogham, ideographic", "\xC2\x85\xC2\xA0\xE1\x9A\x80x\xE3\x80\x80", Blanks::unicode, "x"},
      {"U+2000 and U+200A bound their range", "\xE2\x80\x80x\xE2\x80\x8A", Blanks::unicode, "x"},
      {"U+2028, U+2029, U+202F, U+205F", "\xE2\x80\xA8\xE2\x80\xA9x\xE2\x80\xAF\xE2\x81\x9F", Blanks::unicode, "x"},
      {"zero-width space is no white space", "\xE2\x80\x8Bx\xE2\x80\x8B", Blanks::unicode, "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"byte-order mark is no white space", "\xEF\xBB\xBFx", Blanks::unicode, "\xEF\xBB\xBFx"},
      {"a lone 0x85 or 0xA0 byte is kept", "\x85x\xA0", Blanks::unicode, "\x85x\xA0"},
      {"a cut sequence is kept", "x\xE3\x80", Blanks::unicode, "x\xE3\x80"},
      {"ascii keeps the ideographic space", "\xE3\x80\x80x\xC2\xA0", Blanks::ascii, "\xE3\x80\x80x\xC2\xA0"},
      {"space_tab keeps line ends", "\r\n \tx \t\r\n", Blanks::space_tab, "\r\n \tx \t\r\n"},
      {"space_tab_line_end keeps VT and FF", " \r\n\vx\f\r\n ", Blanks::space_tab_line_end, "\vx\f"},
      {"inner white space stays", "  a \xE3\x80\x80 b  ", Blanks::unicode, "a \xE3\x80\x80 b"},
      {"all white space becomes empty", " \xE3\x80\x80\t", Blanks::unicode, ""},
      {"empty stays empty", "", Blanks::ascii, ""},
  };
  // The row's description is printed on a mismatch, since the rows share this one line, and the
  // rows after it still run.
  for (const Case& c : cases) EXPECT_EQ(trim(c.text, c.set), c.trimmed) << c.what;
}

TEST(TextTrim, EachEndAlone) {
  // Blanks of different lengths mix: one byte, then three, are removed before x stops the loop.
  EXPECT_EQ(trim_start(" \xE3\x80\x80x \xE3\x80\x80", Blanks::unicode), "x \xE3\x80\x80");
  EXPECT_EQ(trim_end(" \xE3\x80\x80x \xE3\x80\x80", Blanks::unicode), " \xE3\x80\x80x");
}

}  // namespace
}  // namespace dz::text
