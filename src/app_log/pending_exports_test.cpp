#include "app_log/pending_exports.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/file_lock.hpp"
#include "support/app_log/test_env.hpp"

namespace fs = std::filesystem;

namespace dz::app_log {
namespace {

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// What an export leaves when it dies: its marker naming its temporary file,
// which holds part of the document.
fs::path dead_export(const fs::path& markers, const std::string& marker, const fs::path& temporary) {
  put(temporary, "half a document");
  put(markers / (marker + ".pending"), temporary.string());
  return temporary;
}

TEST(PendingExports, TheSweepRemovesWhatDeadExportsLeftAndNothingElse) {
  const auto root = fresh_dir("pending_sweep");
  ScopedEnv env("LOCALAPPDATA", root.string());
  const fs::path markers = root / "DeziZovav" / kPendingExportsDir;
  const fs::path docs = root / "docs";
  put(docs / "minutes.md", "the user's file");
  const fs::path dead = dead_export(markers, "a", docs / ".minutes.md.0123456789.tmp");
  // A live export (another window) holds its marker: left as it is.
  const fs::path live = dead_export(markers, "b", docs / ".minutes.md.abcdefghij.tmp");
  auto writer = FileLock::try_lock(markers / "b.pending", FileLock::Mode::Exclusive, /*create=*/false);
  ASSERT_TRUE(writer);
  // Markers that name no temporary file of an export remove nothing.
  put(markers / "c.pending", (docs / "minutes.md").string());
  put(markers / "d.pending", "docs/.minutes.md.0000000000.tmp");
  put(docs / ".minutes.md.ABCDEFGHIJ.tmp", "not a name we make");
  put(markers / "e.pending", (docs / ".minutes.md.ABCDEFGHIJ.tmp").string());
  fs::create_symlink(docs / "minutes.md", docs / ".minutes.md.zzzzzzzzzz.tmp");
  put(markers / "f.pending", (docs / ".minutes.md.zzzzzzzzzz.tmp").string());
  // A marker cut off before it was filled.
  put(markers / "g.new", "");

  sweep_pending_exports();
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_EQ(slurp(docs / "minutes.md"), "the user's file");
  EXPECT_TRUE(fs::exists(docs / ".minutes.md.ABCDEFGHIJ.tmp"));
  EXPECT_TRUE(fs::is_symlink(docs / ".minutes.md.zzzzzzzzzz.tmp"));
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(markers)) kept.push_back(entry.path().filename().string());
  EXPECT_EQ(kept, std::vector<std::string>{"b.pending"});

  writer.reset();
  sweep_pending_exports();
  EXPECT_FALSE(fs::exists(live)) << "once its writer is gone";
  EXPECT_TRUE(fs::is_empty(markers));
}

// A "pending-exports" that is a link to another folder is not followed: its
// markers are no markers of ours, and nothing they name is removed.
TEST(PendingExports, TheSweepFollowsNoLinkInPlaceOfItsFolder) {
  const auto root = fresh_dir("pending_link");
  ScopedEnv env("LOCALAPPDATA", root.string());
  const fs::path elsewhere = root / "elsewhere";
  const fs::path docs = root / "docs";
  const fs::path named = dead_export(elsewhere, "a", docs / ".minutes.md.0123456789.tmp");
  fs::create_directories(root / "DeziZovav");
  fs::create_directory_symlink(elsewhere, root / "DeziZovav" / kPendingExportsDir);
  sweep_pending_exports();
  EXPECT_TRUE(fs::exists(elsewhere / "a.pending"));
  EXPECT_TRUE(fs::exists(named));
  fs::remove_all(root);
}

TEST(PendingExports, AnExportLeavesOnlyItsFileAndNoMarker) {
  const auto root = fresh_dir("pending_write");
  ScopedEnv env("LOCALAPPDATA", root.string());
  const fs::path target = root / "docs" / "out.txt";
  fs::create_directories(target.parent_path());
  ASSERT_FALSE(write_export_file(target, "minutes"));
  EXPECT_EQ(slurp(target), "minutes");
  EXPECT_EQ(write_export_file(target, "again", IfExists::Fail), std::errc::file_exists);
  EXPECT_TRUE(write_export_file(root / "missing" / "out.txt", "x")) << "a folder that does not exist";
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_empty(root / "DeziZovav" / kPendingExportsDir));
}

}  // namespace
}  // namespace dz::app_log
