/*
 * Exports documents into a fresh data folder and compares what was written, or the error text,
 * with what is expected. Each test sets LOCALAPPDATA before it exports, because the export finds
 * its folder through that variable, and the guard puts the old value back. One test runs the
 * export on a thread with a small stack, where a recursive writer would crash.
 */
#include "app_log/diagnostics.hpp"

#include <fstream>
#include <functional>
#include <pthread.h>
#include <gtest/gtest.h>
#include <sstream>

#include "support/app_log/test_env.hpp"

namespace fs = std::filesystem;

namespace dz::app_log {
// Byte order puts "A" before "z" although the payload gives them the other way round, and
// "selectedTarget" before the longer keys that begin with it; no newline ends the file.
TEST(Diagnostics, WritesSortedPrettyJsonWithReadableChinese) {
  const auto root = fresh_dir("diag_sorted");
  ScopedEnv env("LOCALAPPDATA", root.string());
  const Json payload = Json::parse(
      R"({"logs":["行一"],"devices":[],"selectedTargets":[2,3],"selectedTargetName":"TX1",)"
      R"("selectedTargetLabel":{"z":1,"A":null},"selectedTarget":2.5})");
  auto path = export_diagnostics(payload);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(fs::path(*path).parent_path(), root / "DeziZovav" / "diagnostics");
  EXPECT_TRUE(fs::path(*path).filename().string().starts_with("rq52_diagnostics_"));
  EXPECT_EQ(slurp(*path),
            "{\n"
            "  \"devices\": [],\n"
            "  \"logs\": [\n"
            "    \"行一\"\n"
            "  ],\n"
            "  \"selectedTarget\": 2.5,\n"
            "  \"selectedTargetLabel\": {\n"
            "    \"A\": null,\n"
            "    \"z\": 1\n"
            "  },\n"
            "  \"selectedTargetName\": \"TX1\",\n"
            "  \"selectedTargets\": [\n"
            "    2,\n"
            "    3\n"
            "  ]\n"
            "}");
}

TEST(Diagnostics, NullAndEmptyObjectAndExportsInOneSecondKeepBothFiles) {
  const auto root = fresh_dir("diag_twice");
  ScopedEnv env("LOCALAPPDATA", root.string());
  auto a = export_diagnostics(Json(nullptr));
  auto b = export_diagnostics(Json::object());
  ASSERT_TRUE(a && b);
  // Holds whether both calls share a second, when the later name gets "_1", or the clock ticks
  // between them.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(slurp(*a), "null");
  EXPECT_EQ(slurp(*b), "{}");
  // Two entries also mean that no temporary file stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "DeziZovav" / "diagnostics"), fs::directory_iterator()), 2);
}

namespace {

// Runs `work` on a thread with a small stack: writing that recursed once per
// level of nesting would run out of it.
void on_small_stack(std::function<void()> work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  (*static_cast<std::function<void()>*>(arg))();
                  return nullptr;
                },
                &work),
            0);
  // The thread holds only a pointer to `work`, so it must end before this function returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace

TEST(Diagnostics, DeepDocumentsAreWrittenWithoutRecursion) {
  const auto root = fresh_dir("diag_deep");
  ScopedEnv env("LOCALAPPDATA", root.string());
  constexpr size_t kDepth = 2000;
  Json payload = Json::array();
  Json* inner = &payload;
  // 1999 passes give 2000 nested arrays; the object then replaces the innermost, which leaves 1999
  // around it.
  for (size_t i = 1; i < kDepth; ++i) inner = &inner->emplace_back(Json::array());
  *inner = Json::parse(R"({"b":1,"a":[]})");
  std::string expected;
  for (size_t i = 0; i + 1 < kDepth; ++i) expected += std::string(2 * i, ' ') + "[\n";
  const std::string at(2 * (kDepth - 1), ' ');
  expected += at + "{\n" + at + "  \"a\": [],\n" + at + "  \"b\": 1\n" + at + "}";
  // The test comes before the decrement, so the body sees 1998 down to 0.
  for (size_t i = kDepth - 1; i-- > 0;) expected += "\n" + std::string(2 * i, ' ') + "]";

  // Stays an error if the thread cannot start, because the helper's ASSERT leaves only the helper.
  Result<std::string> path = Err("not run");
  on_small_stack([&] { path = export_diagnostics(payload); });
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(slurp(*path) == expected);
}

TEST(Diagnostics, FolderFailureIsTheSystemTextAlone) {
  const auto root = fresh_dir("diag_fail");
  // A plain file where the data folder should be makes creating a folder below it fail.
  std::ofstream(root / "file").close();
  ScopedEnv env("LOCALAPPDATA", (root / "file").string());
  auto result = export_diagnostics(Json::object());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("(os error"), std::string::npos) << result.error();
  EXPECT_EQ(result.error().find("导出"), std::string::npos);
}

}  // namespace dz::app_log
