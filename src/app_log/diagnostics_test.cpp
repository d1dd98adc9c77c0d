#include "app_log/diagnostics.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "support/app_log/test_env.hpp"

namespace fs = std::filesystem;

namespace dz::app_log {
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
  EXPECT_NE(*a, *b);
  EXPECT_EQ(slurp(*a), "null");
  EXPECT_EQ(slurp(*b), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "DeziZovav" / "diagnostics"), fs::directory_iterator()), 2);
}

TEST(Diagnostics, FolderFailureIsTheSystemTextAlone) {
  const auto root = fresh_dir("diag_fail");
  std::ofstream(root / "file").close();
  ScopedEnv env("LOCALAPPDATA", (root / "file").string());
  auto result = export_diagnostics(Json::object());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("(os error"), std::string::npos) << result.error();
  EXPECT_EQ(result.error().find("导出"), std::string::npos);
}

}  // namespace dz::app_log
