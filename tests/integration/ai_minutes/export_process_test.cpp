// A minutes export cut off in the middle of its write (the process ends on
// its file size limit, as in a crash), through the real dispatcher in a child
// process, and what the next start's sweep leaves of it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "app_log/pending_exports.hpp"
#include "integration/ai_minutes/child_process.hpp"
#include "support/ai_minutes/test_support.hpp"

namespace dz::ai_minutes {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ExportProcess, AnExportCutOffMidWriteLeavesNothingHiddenAfterTheNextStart) {
  DataFolder data;
  auto session = stored_session("aim_exp", "completed", "5");
  // Minutes far larger than the child may write.
  session.transcript.push_back({0, 1000, "spk", "A", std::string(1 << 20, 'x'), std::nullopt});
  ASSERT_TRUE(save_session(session));
  const fs::path folder = data.dir() / "Documents";
  fs::create_directories(folder);
  write_file(folder / "minutes.md", "an earlier export");

  ChildProcess exporter(DZ_DISPATCH_CHILD,
                        {"ai_minutes_export_session",
                         Json{{"sessionId", "aim_exp"}, {"format", "md"}, {"targetPath", (folder / "minutes.md").string()}}
                             .dump(),
                         std::to_string(64 << 10)});
  while (exporter.line()) {
  }
  const int status = exporter.wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  const auto left = names_in(folder);
  ASSERT_EQ(left.size(), 2u) << "the export's hidden file is left by the crash";
  EXPECT_EQ(left[1], "minutes.md");
  EXPECT_TRUE(left[0].starts_with(".minutes.md.") && left[0].ends_with(".tmp")) << left[0];
  EXPECT_EQ(read_file(folder / "minutes.md"), "an earlier export") << "the earlier file is never half written";
  EXPECT_EQ(names_in(data.dir() / "DeziZovav" / app_log::kPendingExportsDir).size(), 1u);

  ChildProcess start(DZ_DISPATCH_CHILD, {"--start-sweeps"});
  EXPECT_EQ(start.line(), "SWEPT");
  EXPECT_EQ(start.wait(), 0);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"minutes.md"});
  EXPECT_EQ(read_file(folder / "minutes.md"), "an earlier export");
  EXPECT_TRUE(names_in(data.dir() / "DeziZovav" / app_log::kPendingExportsDir).empty());
}

}  // namespace
}  // namespace dz::ai_minutes
