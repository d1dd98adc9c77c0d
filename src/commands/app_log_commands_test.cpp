/*
 * Checks the log and diagnostics rows through the command table, with the data folder redirected
 * to a fresh directory and a launcher that only records. The tests cover the paths answered, the
 * opening of the log folder and its failures, and a null diagnostics payload.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/app_log/test_env.hpp"
#include "commands/command_registry.hpp"
#include "support/commands/test_support.hpp"

namespace dz::commands {
namespace {

namespace fs = std::filesystem;
using testing::call;
using namespace std::string_literals;

// Records the folder before it reports a failure, so a refused opening is still counted.
class RecordingLauncher : public platform::Launcher {
 public:
  std::vector<fs::path> folders;
  std::optional<std::string> fail_with;
  Status spawn(const std::vector<std::string>&) override { return {}; }
  Status open_folder(const fs::path& folder) override {
    folders.push_back(folder);
    if (fail_with) return Err(*fail_with);
    return {};
  }
  Status open_url(const std::string&) override { return {}; }
};

class AppLogCommands : public ::testing::Test {
 protected:
  // Named after the running test, so tests do not share files. The members below are initialised
  // in order and build on this one.
  fs::path root = app_log::fresh_dir(std::string("app_log_commands_") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  app_log::ScopedEnv env{"LOCALAPPDATA", root.string()};
  RecordingLauncher launcher;
  CommandTable table = [this] {
    CommandTable t;
    register_app_log_commands(t, launcher);
    return t;
  }();
  fs::path logs = root / "DeziZovav" / "logs";
};

TEST_F(AppLogCommands, LogRowsAnswerPathsAndOpenTheFolder) {
  auto appended = call(table, "append_app_log", Json{{"line"s, "2026-05-01 10:00:00  hello"}});
  ASSERT_TRUE(appended.ok) << appended.text;
  // The file name carries the date that begins the appended line.
  EXPECT_EQ(Json::parse(appended.text), (logs / "dezizovav_2026-05-01.log").string());

  // This row takes no arguments, so even a payload of raw bytes is accepted.
  EXPECT_EQ(Json::parse(call(table, "get_log_dir", std::vector<uint8_t>{1}).text), logs.string());

  auto opened = call(table, "open_log_dir", Json::object());
  EXPECT_EQ(opened.text, "null");
  ASSERT_EQ(launcher.folders.size(), 1u);
  EXPECT_EQ(fs::path(launcher.folders[0]).string(), logs.string());

  launcher.fail_with = "no file manager";
  EXPECT_EQ(call(table, "open_log_dir", Json::object()).error(), "打开日志文件夹失败：no file manager");
}

TEST_F(AppLogCommands, OpenLogDirThatCannotBeCreatedStartsNothing) {
  std::ofstream(root / "file").close();  // a file where the data folder must go
  // Overrides the fixture's value for the rest of this test; no folder can be created beneath a
  // plain file.
  app_log::ScopedEnv blocked{"LOCALAPPDATA", (root / "file").string()};
  EXPECT_TRUE(call(table, "open_log_dir", Json::object()).error().starts_with("创建日志目录失败："));
  EXPECT_TRUE(launcher.folders.empty());
}

TEST_F(AppLogCommands, DiagnosticsTakesAnyValueIncludingNull) {
  // Null under a present key is a value here, not a missing argument.
  auto exported = call(table, "export_diagnostics", Json{{"payload", nullptr}});
  ASSERT_TRUE(exported.ok) << exported.text;
  std::ifstream in(Json::parse(exported.text).get<std::string>());
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "null");
}

}  // namespace
}  // namespace dz::commands
