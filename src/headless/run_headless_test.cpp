// Which command lines the headless dispatcher takes, and how it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include "headless/output.hpp"
#include "headless/run_headless.hpp"

namespace dz::headless {
namespace {

// A code of nullopt means the command line was not taken, which differs from 0. The lines given to
// the error sink end up in fail.
struct Run {
  std::optional<int> code;
  std::vector<std::string> out, fail;
};

// Runs the dispatcher with sinks that collect lines. The output sink reports success each time, so
// a failure seen here comes from the mode and not from writing. The default timings apply, so use
// it where the run ends before a device search, and run_quick otherwise.
Run run(std::vector<std::string> args) {
  Run r;
  r.code = run_headless(args, [&](const std::string& l) -> Status { r.out.push_back(l); return {}; },
                        [&](const std::string& l) { r.fail.push_back(l); });
  return r;
}

// The rows are near misses: no argument, other case, an attached value, a blank on either side, an
// unknown name, and a true name in second place. Each must return nullopt and print nothing,
// because the caller still has to handle that command line.
TEST(RunHeadless, OnlyAnExactModeNameAsFirstArgumentIsTaken) {
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"--HEADLESS-SCAN"},
                                                                {"--headless-scan=1"},
                                                                {" --headless-scan"},
                                                                {"--headless-scan "},
                                                                {"--headless-nothing"},
                                                                {"app", "--headless-scan"}}) {
    auto r = run(args);
    // The first row has no args[0] to print, hence the placeholder.
    EXPECT_EQ(r.code, std::nullopt) << (args.empty() ? "(none)" : args[0]);
    EXPECT_TRUE(r.out.empty() && r.fail.empty());
  }
  EXPECT_EQ(headless_mode_names().size(), 14u);
}

TEST(RunHeadless, FailuresAreOneLineAndExitOne) {
  // The scan takes no options and joins all its words with blanks for the message, so
  // "--device-path" and "x y" appear as one text and the border between them is no longer visible.
  auto extra = run({"--headless-scan", "--device-path", "x y"});
  EXPECT_EQ(extra.code, 1);
  EXPECT_TRUE(extra.out.empty());
  EXPECT_EQ(extra.fail, std::vector<std::string>{"HEADLESS_FAIL unknown argument: --device-path x y"});

  // Option errors come before any device is looked for.
  EXPECT_EQ(run({"--headless-rf-pair", "--bogus"}).fail, std::vector<std::string>{"HEADLESS_FAIL unknown argument: --bogus"});
  EXPECT_EQ(run({"--headless-rf-pair", "--slot"}).fail, std::vector<std::string>{"HEADLESS_FAIL --slot requires a value"});
  EXPECT_EQ(run({"--headless-rf-pair", "--slot", "256"}).fail,
            std::vector<std::string>{"HEADLESS_FAIL number too large to fit in target type"});
  // 5 is the first number past the known actions 1 to 4.
  EXPECT_EQ(run({"--headless-rf-pair", "--action", "5"}).fail,
            std::vector<std::string>{"HEADLESS_FAIL unsupported rf pair action: 5"});
  // An empty value is not a missing one. Without a value the action would be start and the run
  // would go on to a device; with "" it stops here.
  EXPECT_EQ(run({"--headless-rf-pair", "--action", ""}).fail,
            std::vector<std::string>{"HEADLESS_FAIL unsupported rf pair action: "});
  // The tree mode has no --target, so the option itself is refused and its value is never judged.
  EXPECT_EQ(run({"--headless-tree", "--target", "rx"}).fail,
            std::vector<std::string>{"HEADLESS_FAIL unknown argument: --target"});
  // One of the two blanks belongs to the message and the other to the value, which is not trimmed.
  EXPECT_EQ(run({"--headless-info", "--target", " rx"}).fail,
            std::vector<std::string>{"HEADLESS_FAIL unsupported target:  rx"});
  EXPECT_EQ(run({"--headless-settings", "--set"}).fail,
            std::vector<std::string>{"HEADLESS_FAIL --set requires key=value"});
  EXPECT_EQ(run({"--headless-pair-info", "--target", "tx9"}).fail,
            std::vector<std::string>{"HEADLESS_FAIL unsupported target: tx9"});

  // Options are read before anything else: no device is searched for.
  auto missing = run({"--headless-ota", "--target", "tx2"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.fail, std::vector<std::string>{"HEADLESS_FAIL --firmware is required"});
  EXPECT_EQ(run({"--headless-ota", "--bogus"}).fail, std::vector<std::string>{"HEADLESS_FAIL unknown argument: --bogus"});
  // --target-map is the last word, so no value follows it. The firmware name before it is not
  // opened.
  EXPECT_EQ(run({"--headless-ota", "--firmware", "a.bin", "--target-map"}).fail,
            std::vector<std::string>{"HEADLESS_FAIL --target-map requires a value"});
}

// For command lines whose options are accepted, so that the mode goes on to look for a device or a
// file. Only the two waits below are changed; the other timings keep their defaults.
Run run_quick(std::vector<std::string> args) {
  // No device search can wait: every wait that could reach a device is nil.
  HeadlessTimings quick;
  quick.device_choice = std::chrono::milliseconds(0);
  quick.scan_wait = std::chrono::milliseconds(0);
  Run r;
  r.code = run_headless(
      args,
      [&](const std::string& l) -> Status {
        r.out.push_back(l);
        return {};
      },
      [&](const std::string& l) { r.fail.push_back(l); }, quick);
  return r;
}

// Comparing the output with mode_help_lines as a whole proves that help prints those lines and
// nothing else, for both spellings of the flag.
TEST(ModeHelp, EveryModeListsEveryOptionOfItsTableAndExitsZero) {
  ASSERT_EQ(headless_modes().size(), 14u);
  for (const ModeSpec* mode : headless_modes()) {
    for (const char* flag : {"--help", "-h"}) {
      auto r = run({std::string(mode->name), flag});
      EXPECT_EQ(r.code, 0) << mode->name;
      EXPECT_TRUE(r.fail.empty()) << mode->name;
      EXPECT_EQ(r.out, mode_help_lines(*mode)) << mode->name;
      ASSERT_FALSE(r.out.empty());
      EXPECT_TRUE(r.out[0].starts_with("Usage: dezizovav " + std::string(mode->name))) << r.out[0];
      for (const auto& option : mode->options) {
        // The blank after an option that takes a value ends its name. Without it a line for
        // --target-map would also count as one for --target.
        const std::string head = "  " + std::string(option.name) + (option.takes_value() ? " " : "");
        EXPECT_TRUE(std::any_of(r.out.begin(), r.out.end(), [&](const std::string& l) { return l.starts_with(head); }))
            << mode->name << " does not list " << option.name;
      }
      // Only the digits 101 are searched for, as the sign that the text on exit codes is there.
      EXPECT_TRUE(std::any_of(r.out.begin(), r.out.end(), [](const std::string& l) {
        return l.find("101") != std::string::npos;
      })) << mode->name << " names no exit codes";
    }
  }
}

TEST(ModeHelp, TheScanTakesExactlyTheOptionsTheHelpLists) {
  // Each option the help shows is one the mode's scan knows (it fails, if
  // at all, with a text of its own), and an option it does not show is
  // unknown: the two come from the same table.
  for (const ModeSpec* mode : headless_modes()) {
    for (const auto& option : mode->options) {
      std::vector<std::string> args{std::string(mode->name), std::string(option.name)};
      // One value is used for every option. Where it does not suit, the mode fails with a text of
      // its own, which this test accepts.
      if (option.takes_value()) args.push_back("/nonexistent/value");
      auto r = run_quick(args);
      // A run without failure lines passes as well, since only the unknown-argument text is ruled
      // out.
      for (const auto& line : r.fail) {
        EXPECT_FALSE(line.starts_with("HEADLESS_FAIL unknown argument")) << mode->name << ": " << line;
      }
    }
    if (mode->options.empty()) continue;  // scan refuses every word; the serial scans ignore them
    auto r = run_quick({std::string(mode->name), "--not-an-option"});
    EXPECT_EQ(r.fail, std::vector<std::string>{"HEADLESS_FAIL unknown argument: --not-an-option"}) << mode->name;
  }
  // A help word that stands as a value is the value.
  auto r = run_quick({"--headless-ui-input", "--gesture", "--help", "--force", "--device-path", "/nonexistent/value"});
  EXPECT_EQ(r.fail, std::vector<std::string>{"HEADLESS_FAIL unsupported gesture: --help"});
}

// The lines are joined with line breaks, so each part searched for has to stand within one line.
// Rewrapping the help text in the middle of such a part would break the test.
TEST(ModeHelp, OtaHelpNamesTheValuesAndDefaults) {
  std::string text;
  for (const auto& line : run({"--headless-ota", "--help"}).out) text += line + "\n";
  for (const char* part : {"rx, tx1, tx2, tx3, tx4, box or local", "default: rx", ".fw", ".bin", ".ufw", ".rq52fw",
                           "tx1,tx3", "0x05", "30 s", "240 s", "Exit codes: 0", "HEADLESS_FAIL"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  std::string settings;
  for (const auto& line : run({"--headless-settings", "-h"}).out) settings += line + "\n";
  for (const char* part : {"aiMode", "rxMonitorGain", "left,right", "-128 to 127", "0 to 255", "1, on, yes, true"}) {
    EXPECT_NE(settings.find(part), std::string::npos) << part;
  }
}

// The firmware file does not exist, so getting this message and not the one about the file shows
// that the map is checked before the file is opened. The first row names no target and so falls
// back to rx. The second shows that a map given as a number is held to the same rule.
TEST(TargetMap, TransmittersNeedATransmitterTarget) {
  const std::string text =
      "HEADLESS_FAIL --target-map needs --target tx1, tx2, tx3 or tx4 (the transmitter to upgrade through the receiver "
      "first)";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--headless-ota", "--firmware", "/nonexistent.bin", "--target-map", "tx1,tx2", "--parallel"},
           {"--headless-ota", "--firmware", "/nonexistent.bin", "--target-map", "0x01", "--target", "rx"},
           {"--headless-ota", "--firmware", "/nonexistent.bin", "--target-map", "tx2", "--target", "box"}}) {
    auto r = run_quick(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.empty());
    // args[4] is the map value in every row; keep that position when adding rows.
    EXPECT_EQ(r.fail, std::vector<std::string>{text}) << args[4];
  }
  // A map without transmitters, or a transmitter target, goes on (to the file's check here).
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--headless-ota", "--firmware", "/nonexistent.bin", "--target-map", "0x10"},
           {"--headless-ota", "--firmware", "/nonexistent.bin", "--target-map", "tx1,tx2", "--target", "tx2"}}) {
    auto r = run_quick(args);
    // ASSERT stops the test here if there is no line, since fail[0] is read next.
    ASSERT_EQ(r.fail.size(), 1u);
    // Only the start is compared, because the rest of the message gives the cause.
    EXPECT_TRUE(r.fail[0].starts_with("HEADLESS_FAIL 打开或读取固件文件失败：")) << r.fail[0];
  }
}

// EXPECT_EXIT runs the block in a child process, so closing standard output does not touch the
// test runner. open returns the lowest free descriptor: if prepare_output_streams left 1 free,
// /dev/null would get it and the child would exit with 3. A number above 2 shows that all three
// standard places are filled. _Exit does not flush stdio, hence the explicit fflush before it.
TEST(OutputStreams, AClosedStandardStreamStaysMissingForFilesOpenedLater) {
  // Started with standard output closed, the run's result lines must not reach
  // the first file or device that is opened afterwards.
  EXPECT_EXIT(
      {
        ::close(STDOUT_FILENO);
        prepare_output_streams();
        const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        write_stdout_line("HEADLESS_SCAN_JSON []");
        std::fflush(stdout);
        std::_Exit(opened > STDERR_FILENO ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dz::headless
