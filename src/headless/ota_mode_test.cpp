// The value rules of --headless-ota.
#include <gtest/gtest.h>

#include "headless/ota_mode.hpp"

namespace dz::headless {
namespace {

TEST(HeadlessOtaValues, TargetMaps) {
  // A case without a map expects a refusal; its error text is compared only then.
  struct Case {
    const char* value;
    std::optional<int> map;
    const char* error;
  };
  // The second case gives 0x02 | 0x08 = 0x0A and shows that letter case, blanks and empty pieces
  // do not matter. The hexadecimal cases show that zero and bits above TX4 pass.
  for (const Case& c : std::vector<Case>{
           {"tx1,tx3", 0x05, ""},
           {" TX2 ,, tx4 ", 0x0A, ""},
           {"0x0A", 0x0A, ""},
           {"0x00", 0x00, ""},
           {"0x+f0", 0xF0, ""},
           {"0x00ff", 0xFF, ""},
           {"rx", std::nullopt, "target-map only supports TX targets: rx"},
           {",,", std::nullopt, "target-map is empty"},
           {"0x", std::nullopt, "cannot parse integer from empty string"},
           {"0x1FF", std::nullopt, "number too large to fit in target type"},
           {"0xg", std::nullopt, "invalid digit found in string"},
           {"0x+", std::nullopt, "invalid digit found in string"},
           {"0X05", std::nullopt, "unsupported target: 0x05"},
       }) {
    auto got = parse_target_map(c.value);
    if (c.map) {
      // A fatal check, as the next line reads the result; a failure here also ends the test before
      // the remaining cases run.
      ASSERT_TRUE(got) << c.value << ": " << got.error();
      EXPECT_EQ(*got, *c.map) << c.value;
    } else {
      ASSERT_FALSE(got) << c.value;
      EXPECT_EQ(got.error(), c.error) << c.value;
    }
  }
}

TEST(HeadlessOtaValues, VersionChars) {
  // The 7 of the build number joins the 3 because nothing replaces the dropped characters.
  EXPECT_EQ(keep_version_chars("V1.2.3 (build 7)"), "1.2.37");
  EXPECT_EQ(keep_version_chars("beta"), "");
}

}  // namespace
}  // namespace dz::headless
