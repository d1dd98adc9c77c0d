/*
 * Checks the scope rules against real files and links on disk, and the decoder against good and
 * malformed escapes. The files are made before check_asset_scope is called, because its verdict
 * depends on what exists at that moment. The path cases run from one table, and a failure prints
 * the path concerned.
 */
#include "platform/desktop/webview_scope.hpp"

#include <fstream>
#include <gtest/gtest.h>

#include "support/app_log/test_env.hpp"

namespace dz::platform {
namespace {
namespace fs = std::filesystem;

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(WebviewScope, OnlyRealFilesUnderTheCapturesFolder) {
  const fs::path base = app_log::fresh_dir("webview_scope");
  const fs::path root = base / "DeziZovav" / "captures";
  fs::create_directories(root / "sub");
  touch(root / "a.png");
  touch(root / "sub" / "b.png");
  touch(base / "DeziZovav" / "secret.txt");
  // The link's own path lies under the root but its target does not, so only resolving it reveals
  // the escape.
  fs::create_symlink(base / "DeziZovav" / "secret.txt", root / "link-out.png");
  fs::create_symlink(root / "a.png", root / "link-in.png");
  fs::create_directory_symlink(base / "DeziZovav", root / "dir-out");

  struct Case {
    std::string path;
    ScopeVerdict verdict;
  };
  const Case cases[] = {
      {(root / "a.png").string(), ScopeVerdict::Allowed},
      {(root / "sub" / "b.png").string(), ScopeVerdict::Allowed},
      {(root / "link-in.png").string(), ScopeVerdict::Allowed},
      {(root / "missing.png").string(), ScopeVerdict::NotFound},
      {(root / "sub").string(), ScopeVerdict::NotFound},  // a folder is not a file
      {root.string(), ScopeVerdict::Forbidden},
      {(base / "DeziZovav" / "secret.txt").string(), ScopeVerdict::Forbidden},
      {(root / ".." / "secret.txt").string(), ScopeVerdict::Forbidden},
      {(root / "sub" / ".." / "a.png").string(), ScopeVerdict::Forbidden},
      {(root / "." / "a.png").string(), ScopeVerdict::Forbidden},
      {(root / "link-out.png").string(), ScopeVerdict::Forbidden},
      {(root / "dir-out" / "secret.txt").string(), ScopeVerdict::Forbidden},
      {"captures/a.png", ScopeVerdict::Forbidden},
      {"", ScopeVerdict::Forbidden},
      {std::string((root / "a.png").string()) + std::string(1, '\0') + "x", ScopeVerdict::Forbidden},
      {(root.string() + "-other/a.png"), ScopeVerdict::Forbidden},
  };
  // The sibling really exists, so its path resolves and the refusal comes from comparing
  // components, although its text begins with the root's.
  fs::create_directories(root.string() + "-other");
  touch(root.string() + "-other/a.png");
  for (const auto& c : cases) {
    const auto decision = check_asset_scope(root, c.path);
    EXPECT_EQ(decision.verdict, c.verdict) << c.path;
    if (decision.verdict == ScopeVerdict::Allowed) {
      // For link-in.png the returned file is a.png, so the two are compared as files rather than
      // as text.
      EXPECT_TRUE(fs::equivalent(decision.file, c.path));
    }
  }
}

TEST(WebviewScope, NothingIsServedBeforeTheFolderExists) {
  const fs::path base = app_log::fresh_dir("webview_scope_none");
  touch(base / "a.png");
  // Without a root the verdict is Forbidden, not the NotFound that a missing file gets in an
  // existing folder.
  EXPECT_EQ(check_asset_scope(base / "captures", (base / "captures" / "a.png").string()).verdict,
            ScopeVerdict::Forbidden);
}

TEST(WebviewScope, PercentDecoding) {
  std::string out;
  // Covers upper and lower case digits; %c3%bc are the two UTF-8 bytes of one letter, decoded one
  // by one.
  EXPECT_TRUE(percent_decode("%2Fa%20b%c3%bc", out));
  EXPECT_EQ(out, "/a b\xc3\xbc");
  // The first two end before both digits, the third has no valid digit, and the last fails on its
  // first digit only.
  for (const char* bad : {"%", "%2", "%zz", "a%g0"}) EXPECT_FALSE(percent_decode(bad, out)) << bad;
}

}  // namespace
}  // namespace dz::platform
