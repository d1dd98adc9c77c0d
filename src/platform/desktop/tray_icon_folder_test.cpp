#include "platform/desktop/tray_icon_folder.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace dz::platform {
namespace {
namespace fs = std::filesystem;

// The pid of a child that has ended and been reaped: no process runs under it.
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(TrayIconFolder, OnlyRealFoldersOfEndedProcessesAreRemoved) {
  std::string base_template = (fs::path(testing::TempDir()) / "dz-tray-XXXXXX").string();
  ASSERT_NE(::mkdtemp(base_template.data()), nullptr);
  const fs::path base = base_template;
  const pid_t dead = ended_pid();
  const fs::path stale = base / tray_folder_name(dead);
  fs::create_directories(stale / "inner");
  std::ofstream(stale / "dezizovav-tray.png") << "png";
  const fs::path live = base / tray_folder_name(::getpid());
  fs::create_directory(live);
  // Look-alikes that are left alone: a link and a file under a dead pid's
  // name, names whose pid part is not a plain number, another application's folder.
  const fs::path target = base / "elsewhere";
  fs::create_directory(target);
  const pid_t dead2 = ended_pid();
  const pid_t dead3 = ended_pid();
  fs::create_directory_symlink(target, base / tray_folder_name(dead2));
  std::ofstream(base / tray_folder_name(dead3)) << "file";
  const std::vector<fs::path> kept = {live, target, base / tray_folder_name(dead2), base / tray_folder_name(dead3),
                                      base / (tray_folder_name(dead) + "x"), base / "dezizovav-tray-",
                                      base / ("dezizovav-tray-+" + std::to_string(dead)), base / "other-tray-1"};
  for (size_t i = 4; i < kept.size(); ++i) fs::create_directory(kept[i]);

  const auto removed = remove_stale_tray_folders(base);
  EXPECT_EQ(removed, std::vector<fs::path>{stale});
  EXPECT_FALSE(fs::exists(stale));
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
  EXPECT_TRUE(remove_stale_tray_folders(base / "missing").empty());
  fs::remove_all(base);
}

}  // namespace
}  // namespace dz::platform
