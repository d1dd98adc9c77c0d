/*
 * Checks two parts of the program's start: how an escaped exception ends the process, and which
 * command lines are answered before any mode or window runs. The first part runs in child
 * processes, since the handler ends the process it is installed in. The second calls the answering
 * function directly and collects its lines in memory through a small helper.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "headless/run_headless.hpp"
#include "main/app_main.hpp"
#include "main/app_main_usage.hpp"

namespace dz {
namespace {

// The pattern is anchored at both ends, so anything else on standard error fails the test. The
// exception is thrown on a second thread to show that the handler covers the whole process, and
// the join keeps the child alive until that happens.
TEST(PanicHandler, EscapedFailureOnAnyThreadEndsWith101AndOneLine) {
  EXPECT_EXIT(
      {
        install_panic_handler();
        std::thread([] { throw std::runtime_error("worker lost its device"); }).join();
      },
      ::testing::ExitedWithCode(101), "^dezizovav: unexpected failure: worker lost its device\n$");
  // A failure text that carries a path with a line feed is still one line.
  EXPECT_EXIT(
      {
        install_panic_handler();
        std::thread([] { throw std::runtime_error("cannot read /tmp/a\nHEADLESS_OTA_SUCCESS"); }).join();
      },
      ::testing::ExitedWithCode(101), "^dezizovav: unexpected failure: cannot read /tmp/a\\\\nHEADLESS_OTA_SUCCESS\n$");
}

// An empty `code` means the command line was not answered and the start goes on.
struct Answer {
  std::optional<int> code;
  std::vector<std::string> out;
  std::vector<std::string> fail;
};

// The output sink always reports success, so a usage text is collected to its end.
Answer ask(std::vector<std::string> args) {
  Answer answer;
  answer.code = answer_start_questions(
      args,
      [&](const std::string& line) -> Status {
        answer.out.push_back(line);
        return {};
      },
      [&](const std::string& line) { answer.fail.push_back(line); });
  return answer;
}

TEST(StartQuestions, OtherCommandLinesAreLeftToTheModesAndTheWindow) {
  // Every mode name, and everything that is not a --headless- word in first
  // place, goes on as before, with nothing printed.
  std::vector<std::vector<std::string>> lines{{}, {"--headless"}, {"--HEADLESS-SCAN"}, {" --headless-scan"},
                                              {"--helpme"}, {"-help"}, {"--versions"}, {"scan", "--headless-x"},
                                              {"--target", "--help"}};
  // A real mode followed by --help is left alone too, because that help belongs to the mode.
  for (std::string_view mode : headless::headless_mode_names()) lines.push_back({std::string(mode), "--help"});
  for (const auto& args : lines) {
    const Answer answer = ask(args);
    EXPECT_FALSE(answer.code) << (args.empty() ? "" : args.front());
    EXPECT_TRUE(answer.out.empty() && answer.fail.empty());
  }
}

TEST(StartQuestions, HelpListsEveryModeAndSucceeds) {
  for (const char* flag : {"--help", "-h"}) {
    // The extra word shows that arguments after the flag do not change the answer.
    const Answer answer = ask({flag, "ignored"});
    ASSERT_EQ(answer.code, 0) << flag;
    EXPECT_TRUE(answer.fail.empty());
    std::string text;
    for (const auto& line : answer.out) text += line + "\n";
    for (std::string_view mode : headless::headless_mode_names()) {
      // The line feed and two spaces tie the match to the start of a listed line, so a mode
      // mentioned within other text does not count.
      EXPECT_NE(text.find("\n  " + std::string(mode)), std::string::npos) << mode;
    }
    EXPECT_NE(text.find("--headless-ota --firmware FILE"), std::string::npos);
  }
}

TEST(StartQuestions, VersionPrintsTheProgramsVersion) {
  const Answer answer = ask({"--version"});
  EXPECT_EQ(answer.code, 0);
  EXPECT_EQ(answer.out, std::vector<std::string>{"dezizovav " + std::string(program_version())});
  EXPECT_FALSE(program_version().empty());
}

TEST(StartQuestions, UnknownHeadlessModeFailsWithTheModeList) {
  // The list is written out rather than built from the mode names, so adding, renaming or
  // reordering a mode makes this test fail until it is updated.
  const std::string modes =
      "--headless-scan, --headless-tree, --headless-info, --headless-settings, --headless-rf-pair, "
      "--headless-pair-info, --headless-ota, --headless-serial-scan, --headless-serial-detect, "
      "--headless-serial-ota, --headless-ui-input, --headless-ui-state, --headless-ui-capture, --headless-ui-batch";
  // Each pair holds the argument and the form in which it must be shown. A real mode with "=1"
  // attached counts as unknown, since names are compared whole.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"--headless-scna", "--headless-scna"},
      {"--headless-", "--headless-"},
      {"--headless-scan=1", "--headless-scan=1"},
      // A forged second line and a carriage return are written escaped, on the one line.
      {"--headless-x\nHEADLESS_SCAN_DEVICE path=forged\r", "--headless-x\\nHEADLESS_SCAN_DEVICE path=forged\\r"},
  };
  for (const auto& [argument, shown] : cases) {
    // The further arguments must not appear in the failure line, which names the first one alone.
    const Answer answer = ask({argument, "--device-path", "p"});
    EXPECT_EQ(answer.code, 1);
    EXPECT_TRUE(answer.out.empty());
    EXPECT_EQ(answer.fail,
              std::vector<std::string>{"HEADLESS_FAIL unknown headless mode " + shown + "; modes: " + modes});
  }
}

}  // namespace
}  // namespace dz
