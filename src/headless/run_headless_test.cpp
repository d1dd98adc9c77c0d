// Which command lines the headless dispatcher takes, and how it reports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "headless/output.hpp"
#include "headless/run_headless.hpp"

namespace dz::headless {
namespace {

struct Run {
  std::optional<int> code;
  std::vector<std::string> out, fail;
};

Run run(std::vector<std::string> args) {
  Run r;
  r.code = run_headless(args, [&](const std::string& l) { r.out.push_back(l); },
                        [&](const std::string& l) { r.fail.push_back(l); });
  return r;
}

TEST(RunHeadless, OnlyAnExactModeNameAsFirstArgumentIsTaken) {
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"--HEADLESS-SCAN"},
                                                                {"--headless-scan=1"},
                                                                {" --headless-scan"},
                                                                {"--headless-scan "},
                                                                {"--headless-nothing"},
                                                                {"app", "--headless-scan"}}) {
    auto r = run(args);
    EXPECT_EQ(r.code, std::nullopt) << (args.empty() ? "(none)" : args[0]);
    EXPECT_TRUE(r.out.empty() && r.fail.empty());
  }
  EXPECT_EQ(headless_mode_names().size(), 14u);
}

TEST(RunHeadless, FailuresAreOneLineAndExitOne) {
  auto extra = run({"--headless-scan", "--device-path", "x y"});
  EXPECT_EQ(extra.code, 1);
  EXPECT_TRUE(extra.out.empty());
  EXPECT_EQ(extra.fail, std::vector<std::string>{"HEADLESS_FAIL unknown argument: --device-path x y"});

  // Option errors come before any device is looked for.
  EXPECT_EQ(run({"--headless-rf-pair", "--bogus"}).fail, std::vector<std::string>{"HEADLESS_FAIL unknown argument: --bogus"});
  EXPECT_EQ(run({"--headless-rf-pair", "--slot"}).fail, std::vector<std::string>{"HEADLESS_FAIL --slot requires a value"});
  EXPECT_EQ(run({"--headless-rf-pair", "--slot", "256"}).fail,
            std::vector<std::string>{"HEADLESS_FAIL number too large to fit in target type"});
  EXPECT_EQ(run({"--headless-rf-pair", "--action", "5"}).fail,
            std::vector<std::string>{"HEADLESS_FAIL unsupported rf pair action: 5"});
  EXPECT_EQ(run({"--headless-rf-pair", "--action", ""}).fail,
            std::vector<std::string>{"HEADLESS_FAIL unsupported rf pair action: "});
  EXPECT_EQ(run({"--headless-tree", "--target", "rx"}).fail,
            std::vector<std::string>{"HEADLESS_FAIL unknown argument: --target"});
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
  EXPECT_EQ(run({"--headless-ota", "--firmware", "a.bin", "--target-map"}).fail,
            std::vector<std::string>{"HEADLESS_FAIL --target-map requires a value"});
}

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
