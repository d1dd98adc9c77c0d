// Option texts of the screen modes: every one ends the mode before a device
// is looked for (or, with --force and a given path, before anything is sent).
#include <gtest/gtest.h>

#include "headless/modes.hpp"
#include "headless/run_headless.hpp"

namespace dz::headless {
namespace {

// Runs a whole command line through run_headless and returns its failure lines. Exit code 1 and an
// empty output are checked for every case, so a mode that printed a result before failing would be
// caught. These are EXPECT checks, so the lines are still returned and compared when one of them
// fails.
std::vector<std::string> fail_of(std::vector<std::string> args) {
  std::vector<std::string> out, fail;
  auto code = run_headless(args, [&](const std::string& l) -> Status { out.push_back(l); return {}; },
                           [&](const std::string& l) { fail.push_back(l); });
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(out.empty());
  return fail;
}

TEST(ScreenModes, OptionTexts) {
  // Names no real device. Together with --force it lets the last three cases get past the choice
  // of a device and reach the checks of the input job itself.
  const std::string bogus = "\\\\?\\hid#--device-path=none#";
  const struct {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"--headless-ui-input", "--target", "rx"}, "unknown argument: --target"},
      {{"--headless-ui-input", "--x"}, "--x requires a value"},
      {{"--headless-ui-input", "--y", "65536"}, "number too large to fit in target type"},
      {{"--headless-ui-input", "--tap"}, "--tap requires x,y"},
      {{"--headless-ui-input", "--tap", "10;20"}, "--tap expects x,y"},
      {{"--headless-ui-input", "--tap", "10, 20"}, "invalid digit found in string"},
      {{"--headless-ui-input", "--tap", "1,2,3"}, "invalid digit found in string"},
      {{"--headless-ui-input", "--swipe"}, "--swipe requires x0,y0,x1,y1"},
      {{"--headless-ui-input", "--swipe", "1,2,3"}, "--swipe requires x0,y0,x1,y1"},
      {{"--headless-ui-input", "--swipe", "1,2,3,4,5"}, "--swipe requires x0,y0,x1,y1"},
      {{"--headless-ui-input", "--swipe", "1,2,,4"}, "bad swipe coordinate '': cannot parse integer from empty string"},
      {{"--headless-ui-input", "--swipe", "1,2, x ,4"}, "bad swipe coordinate ' x ': invalid digit found in string"},
      {{"--headless-ui-capture", "--chunk-timeout-ms", "70000"}, "number too large to fit in target type"},
      {{"--headless-ui-capture", "--chunk-timeout-ms"}, "--chunk-timeout-ms requires a value"},
      {{"--headless-ui-capture", "--total-timeout-ms"}, "--total-timeout-ms requires a value"},
      {{"--headless-ui-capture", "--total-timeout-ms", "abc"},
       "bad --total-timeout-ms 'abc': invalid digit found in string"},
      {{"--headless-ui-capture", "--total-timeout-ms", "18446744073709551616"},
       "bad --total-timeout-ms '18446744073709551616': number too large to fit in target type"},
      {{"--headless-ui-capture", "--force"}, "unknown argument: --force"},
      {{"--headless-ui-state", "--target", "rx"}, "unknown argument: --target"},
      {{"--headless-ui-batch", "--manifest"}, "--manifest is required"},
      {{"--headless-ui-batch", "--bogus"}, "unknown argument: --bogus"},
      // Refused by the input's own checks before anything is sent.
      {{"--headless-ui-input", "--x", "5", "--force", "--device-path", bogus}, "tap y is required"},
      {{"--headless-ui-input", "--gesture", "Home", "--force", "--device-path", bogus}, "unsupported gesture: Home"},
      {{"--headless-ui-input", "--force", "--device-path", bogus}, "tap x is required"},
  };
  // The whole vector is compared, so exactly one failure line must come, with its prefix. The
  // second argument labels a failing case, which means each row needs at least two arguments.
  for (const auto& c : cases) EXPECT_EQ(fail_of(c.args), std::vector<std::string>{"HEADLESS_FAIL " + c.text}) << c.args[1];
}

// Calls the parser directly, since a successful --swipe on the command line would go on to look
// for a device.
TEST(ScreenModes, SwipeCoordinatesAreTrimmed) {
  EXPECT_EQ(parse_coordinate(" 12\t"), 12);
  // A leading plus sign is accepted by the unsigned parser.
  EXPECT_EQ(parse_coordinate("+7"), 7);
  // The bound is that of 16 bits: 65535 is the largest coordinate, and 70000 is reported with the
  // text as given.
  EXPECT_EQ(parse_coordinate("70000").error(), "bad swipe coordinate '70000': number too large to fit in target type");
}

}  // namespace
}  // namespace dz::headless
