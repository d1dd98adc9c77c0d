#include "common/json.hpp"
#include "common/line_text.hpp"

#include <gtest/gtest.h>

namespace dz {

// DEL and U+0080 to U+009F come out escaped; every other character as it
// was, the bytes around the C1 range included; the value reads back the same.
TEST(Json, TerminalControlsAreEscaped) {
  struct Case {
    std::string value;
    std::string written;  // the JSON string's text between its quotes
  };
  const Case cases[] = {
      {"a\x7f" "b", "a\\u007fb"},
      {"\xc2\x9b" "31m", "\\u009b31m"},
      {"\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
      {"\xc2\xa0\xc3\xa9固件", "\xc2\xa0\xc3\xa9固件"},  // NO-BREAK SPACE, é and Han stay
      {"tab\t\x1b", "tab\\t\\u001b"},                     // C0 as nlohmann writes it
  };
  for (const auto& c : cases) {
    const Json value = {{"v", c.value}};
    const std::string text = escape_terminal_controls(to_compact(value));
    EXPECT_EQ(text, "{\"v\":\"" + c.written + "\"}") << c.written;
    EXPECT_EQ(Json::parse(text), value) << c.written;
  }
  EXPECT_EQ(escape_terminal_controls(to_pretty(Json{{"k", "\x7f"}})), "{\n  \"k\": \"\\u007f\"\n}");
}

}  // namespace dz
