// Command-line texts: numbers, targets, options, setting entries and the
// forms of printed values.
#include <gtest/gtest.h>

#include "headless/number_parse.hpp"
#include "headless/options.hpp"
#include "headless/output_format.hpp"
#include "headless/settings_entries.hpp"
#include "headless/target_name.hpp"

namespace dz::headless {
namespace {

using namespace std::string_literals;

// Turns any result into text that can be compared. A success gives "ok" whatever its value, so
// tests of the value itself have to look at the result directly.
std::string outcome(const auto& result) {
  if (!result) return "error: " + result.error();
  return "ok";
}

// The expected column holds either the decimal form of the value or the error text, so one
// comparison covers success and failure.
TEST(NumberParse, IntegerParserTexts) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // The digits are read from the left and the first problem is reported: "9999x" passes 255 at its
  // third digit, so it is too large before the x is seen. A lone sign is an invalid digit, not an
  // empty number, and for an unsigned type the minus itself is the invalid digit.
  for (const auto& c : std::vector<Case>{{"0", "0"},
                                         {"+3", "3"},
                                         {"255", "255"},
                                         {"256", std::string(kTooLarge)},
                                         {"-1", std::string(kInvalidDigit)},
                                         {"", std::string(kEmptyNumber)},
                                         {"+", std::string(kInvalidDigit)},
                                         {"-", std::string(kInvalidDigit)},
                                         {" 1", std::string(kInvalidDigit)},
                                         {"0x1", std::string(kInvalidDigit)},
                                         {"9999x", std::string(kTooLarge)}}) {
    auto got = parse_unsigned<uint8_t>(c.text);
    EXPECT_EQ(got ? std::to_string(*got) : got.error(), c.expected) << c.text;
  }
  // The negative side reaches one further than the positive: "-128" fits and "128" does not. A
  // parser that built 128 as int8_t and then negated it would fail the fourth row.
  for (const auto& c : std::vector<Case>{{"-3", "-3"},
                                         {"+5", "5"},
                                         {"127", "127"},
                                         {"-128", "-128"},
                                         {"128", std::string(kTooLarge)},
                                         {"-129", std::string(kTooSmall)},
                                         {"--1", std::string(kInvalidDigit)},
                                         {"", std::string(kEmptyNumber)}}) {
    auto got = parse_signed<int8_t>(c.text);
    EXPECT_EQ(got ? std::to_string(*got) : got.error(), c.expected) << c.text;
  }
  // The same template at another width: 65535 is the last value that fits uint16_t.
  EXPECT_EQ(*parse_unsigned<uint16_t>("65535"), 65535);
  EXPECT_EQ(parse_unsigned<uint16_t>("70000").error(), kTooLarge);
  // With no value at all the error names the option, which the plain number errors do not.
  EXPECT_EQ(parse_u16_option("--x", std::nullopt).error(), "--x requires a value");
}

// Case is folded but blanks are kept, so " rx" is refused and its message has two blanks, one from
// the message and one from the value. The refused name is printed in lower case: "TX" comes back
// as "tx". A missing name gives 1, while an empty one is an error.
TEST(TargetName, CaseFoldedExactNames) {
  EXPECT_EQ(*parse_target_name(std::nullopt), 1);
  EXPECT_EQ(*parse_target_name("TX3"), 4);
  EXPECT_EQ(*parse_target_name("Tx3"), 4);
  EXPECT_EQ(*parse_target_name("BOX"), 6);
  EXPECT_EQ(*parse_target_name("local"), 0);
  EXPECT_EQ(parse_target_name(" rx").error(), "unsupported target:  rx");
  EXPECT_EQ(parse_target_name("TX").error(), "unsupported target: tx");
  EXPECT_EQ(parse_target_name("").error(), "unsupported target: ");
}

// The short path is the part between the first and the second '#'. Without a second '#' it runs to
// the end ("x#A" gives "A"), without any the text stays whole, and "#" alone gives an empty text.
TEST(OutputFormat, ShortPathsAndFieldTexts) {
  EXPECT_EQ(short_hid_path(R"(\\?\hid#vid_1234&pid_5678&col03#7&abc&0&0002#{4d1e55b2})"), "vid_1234&pid_5678&col03");
  EXPECT_EQ(short_hid_path("x#A"), "A");
  EXPECT_EQ(short_hid_path("plainpath"), "plainpath");
  EXPECT_EQ(short_hid_path("#"), "");

  // Ordinary values print unchanged, blanks included; line breaks and other
  // controls cannot start a forged line.
  EXPECT_EQ(field_text("TX 1 麦克风"), "TX 1 麦克风");
  EXPECT_EQ(field_text("evil\nHEADLESS_INFO path=x\r\tz"), "evil\\nHEADLESS_INFO path=x\\r\\tz");
  ResultLine line("HEADLESS_TREE_NODE");
  // Each call appends one blank and key=value, in call order. The line break inside the name has
  // to come out as the two characters \n, or the record would spread over two lines.
  line.field("target", 2).field("name", "a\nb").field("present", true).formatted("battery", "unknown");
  EXPECT_EQ(line.text(), "HEADLESS_TREE_NODE target=2 name=a\\nb present=true battery=unknown");
}

// A missing text prints as None and a present one as a quoted text within Some(), so the two
// cannot be confused even when a device reports the word None.
TEST(OutputFormat, DebugForms) {
  EXPECT_EQ(debug_text(std::nullopt), "None");
  EXPECT_EQ(debug_text("Receiver"), R"(Some("Receiver"))");
  // The NUL is appended to a std::string because a plain literal would be cut off at it on
  // conversion.
  EXPECT_EQ(debug_text("a\"b\\c\t\r\n"s + '\0'), R"(Some("a\"b\\c\t\r\n\0"))");
  EXPECT_EQ(debug_text("x\x01\x7f'é中"), R"(Some("x\u{1}\u{7f}'é中"))");
  EXPECT_EQ(debug_text("\u200b"), R"(Some("\u{200b}"))");
  // Separators other than the ASCII blank, private-use characters, format
  // characters and noncharacters are not printable; other letters and
  // symbols print as they are.
  struct Case {
    const char* text;
    const char* expected;
  };
  for (const auto& c : std::vector<Case>{{"a\u00a0b", R"(Some("a\u{a0}b"))"},
                                         {"RX\u0085\u0080\u009f.", R"(Some("RX\u{85}\u{80}\u{9f}."))"},
                                         {"RQ52\u3000接收器", R"(Some("RQ52\u{3000}接收器"))"},
                                         {"\u2007\u202f\u205f\u1680", R"(Some("\u{2007}\u{202f}\u{205f}\u{1680}"))"},
                                         {"\ue000\U000f0000\U0010fffd", R"(Some("\u{e000}\u{f0000}\u{10fffd}"))"},
                                         {"\u0600\u06dd\U000e0001\U000e0041", R"(Some("\u{600}\u{6dd}\u{e0001}\u{e0041}"))"},
                                         {"\ufdd0\uffff\U0001fffe", R"(Some("\u{fdd0}\u{ffff}\u{1fffe}"))"},
                                         {"¡ÿ€\U0001f600 ", "Some(\"¡ÿ€\U0001f600 \")"}}) {
    EXPECT_EQ(debug_text(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(debug_number(std::nullopt), "None");
  EXPECT_EQ(debug_number(65793), "Some(65793)");
}

// Every entry is built into a patch of its own, so no row depends on another. Only success or the
// error text is checked here; the stored values are checked in the next test.
TEST(SettingsEntries, ValueFormsAndTexts) {
  struct Case {
    std::string entry;
    std::string expected;  // "ok" or "error: ..."
  };
  // An entry is split at its first '=': "gain=1=2" has the value "1=2", which fails at the second
  // '='. "=1" has an empty key and "gain" has no '=', and each gets its own error. Boolean words
  // are matched in any case, yet a refused one is printed as typed. Parts of a pair are not
  // trimmed, so the blank in "1, 2" is an invalid digit.
  for (const auto& c : std::vector<Case>{
           {"gain=-3", "ok"},
           {"rxGainDb=+5", "ok"},
           {"gain=128", "error: number too large to fit in target type"},
           {"gain=-129", "error: number too small to fit in target type"},
           {"noiseReduction=-1", "error: invalid digit found in string"},
           {"noiseReduction=255", "ok"},
           {"noiseReduction=256", "error: number too large to fit in target type"},
           {"muted=YES", "ok"},
           {"muted=On", "ok"},
           {"muted=2", "error: invalid bool: 2"},
           {"muted=Enabled", "error: invalid bool: Enabled"},
           {"muted=", "error: invalid bool: "},
           {"rxMonitorGain=3", "error: rxMonitorGain expects left,right"},
           {"rxMonitorGain=1,2,3", "error: rxMonitorGain expects left,right"},
           {"rxMonitorGain=1,x", "error: invalid digit found in string"},
           {"rxMonitorGain=1, 2", "error: invalid digit found in string"},
           {"rxMonitorGain=,1", "error: cannot parse integer from empty string"},
           {"Gain=1", "error: unsupported setting key: Gain"},
           {"=1", "error: unsupported setting key: "},
           {"gain", "error: setting must be key=value: gain"},
           {"gain=1=2", "error: invalid digit found in string"},
           {"timecodeOutput=2", "ok"},
           {"timecodeRunning=off", "ok"},
       }) {
    EXPECT_EQ(outcome(build_settings_patch(std::vector<std::string>{c.entry})), c.expected) << c.entry;
  }
}

// A repeated key replaces the earlier value: gain=1 followed by gain=2 leaves 2. Comparing whole
// patches, and not single fields, also catches a setting that was filled in without being asked
// for.
TEST(SettingsEntries, PatchHoldsExactlyTheGivenSettingsLastWins) {
  auto patch = build_settings_patch(std::vector<std::string>{"gain=1", "muted=true", "rxMonitorGain=3,-2", "gain=2"});
  ASSERT_TRUE(patch);
  device_service::DeviceSettingsPatch expected;
  expected.gain = 2;
  expected.muted = true;
  expected.rxMonitorGain = std::vector<int8_t>{3, -2};
  EXPECT_EQ(*patch, expected);
  // The first bad entry ends the build.
  EXPECT_EQ(build_settings_patch(std::vector<std::string>{"gain=x", "nope=1"}).error(), "invalid digit found in string");
}

}  // namespace
}  // namespace dz::headless
