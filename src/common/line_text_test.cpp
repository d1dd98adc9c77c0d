#include "common/line_text.hpp"

#include <gtest/gtest.h>

namespace dz {

TEST(LineText, ControlCharactersAreEscapedAndNothingElse) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"x\nHEADLESS_OTA_SUCCESS expected=V9 final=V9", "x\\nHEADLESS_OTA_SUCCESS expected=V9 final=V9"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0end", 7), "nul\\0end"},
      {"\x1b[2K\x7f", "\\u{1b}[2K\\u{7f}"},
      {"next\xC2\x85line \xC2\x9F", "next\\u{85}line \\u{9f}"},  // C1 controls, decoded from UTF-8
      {"\xC2\xA0\xC2", "\xC2\xA0\xC2"},                           // U+00A0 and a cut sequence stay
      {"\x85\x9f\xff", "\x85\x9f\xff"},                           // bytes that are no character stay
      {"\\\\?\\hid#vid_10d6 写入 失败：", "\\\\?\\hid#vid_10d6 写入 失败："},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_control_chars(c.in), c.out) << c.in;
}

}  // namespace dz
