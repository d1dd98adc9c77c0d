// An import cut off by a kill in the middle of its copy, through the real
// dispatcher in a child process, and what the next start's listing makes of it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "ai_minutes_service/session_listing.hpp"
#include "integration/ai_minutes/child_process.hpp"
#include "support/ai_minutes/test_support.hpp"

namespace dz::ai_minutes {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The hidden partial copies under the sessions' root, with their sizes.
std::vector<std::pair<fs::path, uintmax_t>> partial_copies(const fs::path& root) {
  std::vector<std::pair<fs::path, uintmax_t>> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".original.") && name.ends_with(".part")) {
      std::error_code size_ec;
      found.emplace_back(it->path(), fs::file_size(it->path(), size_ec));
    }
  }
  return found;
}

// One call in a child, waited for: its answer as {ok, JSON}.
std::pair<bool, Json> call(const std::string& command, const Json& args) {
  ChildProcess child(DZ_DISPATCH_CHILD, {command, args.dump()});
  std::optional<std::string> answer;
  while (auto line = child.line()) {
    if (line->starts_with("ANSWER ")) answer = line->substr(7);
  }
  EXPECT_EQ(child.wait(), 0);
  if (!answer) return {false, Json("no answer")};
  return {answer->starts_with("1 "), Json::parse(answer->substr(2), nullptr, false)};
}

TEST(ImportProcess, AnImportKilledMidCopyIsFailedWithoutItsPartialCopyAfterARestart) {
  DataFolder data;
  // A recording of the size users import (345 MB); sparse, so it costs no disk.
  const fs::path source = data.dir() / "meeting.wav";
  write_file(source, "");
  const uintmax_t size = uintmax_t{345} << 20;
  fs::resize_file(source, size);

  ChildProcess importer(DZ_DISPATCH_CHILD, {"ai_minutes_import_audio", Json{{"path", source.string()}}.dump()});
  // Stopped as soon as its copy has begun, then killed.
  std::vector<std::pair<fs::path, uintmax_t>> copies;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((copies = partial_copies(data.root())).empty() || copies[0].second == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the import never began its copy";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  importer.signal(SIGSTOP);
  copies = partial_copies(data.root());
  ASSERT_EQ(copies.size(), 1u);
  ASSERT_LT(copies[0].second, size) << "the copy had ended before the kill";
  importer.kill_hard();
  const int status = importer.wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const fs::path folder = copies[0].first.parent_path();
  auto draft = read_session_file(folder / "session.json");
  ASSERT_TRUE(draft) << draft.error();
  ASSERT_EQ(draft->status, "draft") << "the kill left the import as it was";

  // The next start lists the sessions.
  const auto [ok, listed] = call("ai_minutes_list_sessions", Json::object());
  ASSERT_TRUE(ok) << listed.dump();
  ASSERT_TRUE(listed.is_array() && listed.size() == 1) << listed.dump();
  EXPECT_EQ(listed[0]["id"], draft->id);
  EXPECT_EQ(listed[0]["status"], "failed");
  EXPECT_EQ(listed[0]["lastError"], "导入被中断，音频未完整导入，请重新导入");
  EXPECT_EQ(listed[0]["source"], "fileImport");
  EXPECT_TRUE(partial_copies(data.root()).empty()) << "no hidden partial copy is left";
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{".session.lock", "session.json"})) << "only the record and its lock";

  // A new import of the same file in the same run goes through whole.
  const auto [imported, session] = call("ai_minutes_import_audio", Json{{"path", source.string()}});
  ASSERT_TRUE(imported) << session.dump();
  EXPECT_EQ(session["status"], "imported");
  EXPECT_EQ(session["sizeBytes"], size);
}

// An import in one window (a child process through the real dispatcher)
// while this one lists sessions, large ones among them, again and again: no
// listing takes the running import for a cut-off one, and it ends imported.
TEST(ImportProcess, ListingsInAnotherWindowNeverTakeARunningImportForACutOffOne) {
  DataFolder data;
  for (int i = 0; i < 8; ++i) {
    auto s = stored_session("aim_big" + std::to_string(i), "completed", "1");
    for (uint64_t k = 0; k < 3000; ++k) s.transcript.push_back({k * 1000, k * 1000 + 900, "s", "", "一段很长的发言内容", std::nullopt});
    ASSERT_TRUE(save_session(s));
  }
  const fs::path source = data.dir() / "meeting.wav";
  write_file(source, "");
  fs::resize_file(source, uintmax_t{345} << 20);

  auto importing = std::async(std::launch::async, [&] { return call("ai_minutes_import_audio", Json{{"path", source.string()}}); });
  int listings = 0;
  int seen_running = 0;
  while (importing.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    auto listed = ai_minutes_list_sessions();
    ASSERT_TRUE(listed) << listed.error();
    ++listings;
    for (const auto& s : *listed) {
      if (s.source != "fileImport") continue;
      ASSERT_NE(s.status, "failed") << "listing " << listings << ": " << s.lastError.value_or("");
      if (s.status == "draft") ++seen_running;
    }
  }
  const auto [ok, session] = importing.get();
  ASSERT_TRUE(ok) << session.dump();
  EXPECT_EQ(session["status"], "imported");
  EXPECT_GT(listings, 0);
  auto after = ai_minutes_list_sessions();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->size(), 9u);
  EXPECT_EQ(std::find_if(after->begin(), after->end(), [](const auto& s) { return s.status == "failed"; }), after->end());
  std::printf("%d listings during the import, %d of them while it was a draft\n", listings, seen_running);
}

}  // namespace
}  // namespace dz::ai_minutes
