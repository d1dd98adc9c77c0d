/*
 * Exercises the daily log through its public functions and compares whole files byte for byte.
 * Tests that write point LOCALAPPDATA or XDG_DATA_HOME at a fresh folder, because the log looks up
 * its location on every call. Between them they cover the choice of file, the byte-order mark, the
 * length limit, parallel writers and the folder rules.
 */
#include "app_log/app_log.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "app_log/app_dirs.hpp"
#include "support/app_log/test_env.hpp"
#include "common/clock.hpp"

namespace fs = std::filesystem;

namespace dz::app_log {
namespace {

std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

// Shows that only the shape of the first 10 bytes matters: an impossible month is kept as given,
// while a short, differently separated or empty line falls back to today's UTC date.
TEST(AppLog, FileDateRule) {
  const std::string today = utc_date_text();
  struct Case {
    std::string line, date;
  };
  const std::vector<Case> cases = {
      {"2026-05-01 23:59:58  page line", "2026-05-01"},
      {"2026-13-45 not a real date", "2026-13-45"},
      {"2026-05-01", "2026-05-01"},
      {"2026-05-0", today},
      {"[device_tree] ok", today},
      {"2026-05-0\xE4\xBD\xA0", today},  // the 10th byte is inside a character
      {"2026/05/01 x", today},
      {"", today},
  };
  for (const auto& c : cases) EXPECT_EQ(log_file_date(c.line), c.date) << c.line;
}

TEST(AppLog, OneByteOrderMarkPerFileAndLinesAsGiven) {
  const auto root = fresh_dir("applog_bom");
  ScopedEnv env("LOCALAPPDATA", root.string());
  auto first = append_app_log("2026-05-01 10:00:00  first");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (root / "DeziZovav" / "logs" / "dezizovav_2026-05-01.log").string());
  ASSERT_TRUE(append_app_log("2026-05-01 10:00:01  two\nlines"));
  // Exactly 10 bytes, the shortest line that carries its own date.
  ASSERT_TRUE(append_app_log("2026-05-01"));
  // A line feed inside a line is written escaped: one call, one line.
  EXPECT_EQ(slurp(*first), "\xEF\xBB\xBF" "2026-05-01 10:00:00  first\n2026-05-01 10:00:01  two\\nlines\n2026-05-01\n");

  // Whether a file is new is decided on each call and not remembered, so a deleted file starts
  // with a mark again.
  fs::remove(*first);
  ASSERT_TRUE(append_app_log("2026-05-01 again"));
  EXPECT_EQ(slurp(*first), "\xEF\xBB\xBF" "2026-05-01 again\n");

  // An existing empty file is not new: no mark is added to it.
  const auto empty = root / "DeziZovav" / "logs" / "dezizovav_2026-06-01.log";
  std::ofstream(empty).close();
  // The empty line has no date and is filed under today, so it is the next call that appends to
  // the June file.
  ASSERT_TRUE(append_app_log(""));
  ASSERT_TRUE(append_app_log("2026-06-01"));
  EXPECT_EQ(slurp(empty), "2026-06-01\n");
}

TEST(AppLog, LongLinesAreCutOnACharacterBoundary) {
  const std::string marker = " …[line cut: ";
  const std::string at_limit(kMaxLogLineBytes, 'a');
  // "中" is 3 bytes: 5461 of them end 1 byte short of the limit, and the next
  // one would cross it.
  std::string wide;
  // 5462 characters make 16386 bytes, 2 over the limit of 16384. The cut falls back to 5461
  // characters, 16383 bytes, rather than splitting the last one.
  for (int i = 0; i < 5462; ++i) wide += "中";
  const struct {
    std::string line;
    std::string written;
  } cases[] = {
      {at_limit, at_limit},
      {at_limit + "b", at_limit + marker + "16385 bytes]"},
      {wide, wide.substr(0, 5461 * 3) + marker + "16386 bytes]"},
      // Escapes count against the limit: line feeds take two bytes each.
      {std::string(kMaxLogLineBytes, '\n'), repeated("\\n", kMaxLogLineBytes / 2) + marker + "16384 bytes]"},
  };
  // In each cut case the marker reports the length of the line as passed in; for the line feeds
  // that is 16384, not the 32768 bytes of their escaped form.
  for (const auto& c : cases) {
    std::string out;
    append_bounded_line(out, c.line);
    EXPECT_EQ(out, c.written);
  }

  const auto root = fresh_dir("applog_long");
  ScopedEnv env("LOCALAPPDATA", root.string());
  // A 21-byte prefix and 4 MiB of filler, with no control characters, so the kept part equals the
  // start of the input.
  const std::string huge = "2026-05-01 10:00:00  " + std::string(size_t{4} << 20, 'x');
  auto path = append_app_log(huge);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(fs::path(*path).filename(), "dezizovav_2026-05-01.log") << "the date is read before the cut";
  EXPECT_EQ(slurp(*path), "\xEF\xBB\xBF" + huge.substr(0, kMaxLogLineBytes) + marker +
                              std::to_string(huge.size()) + " bytes]\n");
}

TEST(AppLog, EmptyLineGoesToTodaysFileAsOneLineFeed) {
  const auto root = fresh_dir("applog_empty");
  ScopedEnv env("LOCALAPPDATA", root.string());
  auto path = append_app_log("");
  ASSERT_TRUE(path);
  EXPECT_EQ(fs::path(*path).filename(), "dezizovav_" + utc_date_text() + ".log");
  // Even without text the new file gets its mark and the line feed that ends the line.
  EXPECT_EQ(slurp(*path), "\xEF\xBB\xBF\n");
}

TEST(AppLog, ConcurrentAppendsNeverTearLines) {
  const auto root = fresh_dir("applog_concurrent");
  ScopedEnv env("LOCALAPPDATA", root.string());
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([w] {
      // Each thread repeats one letter of its own, so bytes from another thread inside a line
      // would stand out.
      const std::string body(200, static_cast<char>('a' + w));
      // The result is not looked at here; a failed append would show up as a missing line in the
      // final count.
      for (int i = 0; i < 50; ++i) append_app_log("2026-07-01 " + body);
    });
  }
  for (auto& t : writers) t.join();
  std::string text = slurp(root / "DeziZovav" / "logs" / "dezizovav_2026-07-01.log");
  ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF"));
  // Removes the one expected mark. A second one further on would make its line longer than 211
  // bytes and fail the size check.
  text.erase(0, 3);
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    // 10 date bytes, a space and 200 letters.
    ASSERT_EQ(line.size(), 211u);
    // Index 11 is the first letter of the body, and everything from there on must repeat it.
    EXPECT_EQ(line.find_first_not_of(line[11], 11), std::string::npos);
    ++count;
  }
  // 8 threads with 50 lines each.
  EXPECT_EQ(count, 400);
}

TEST(AppLog, FoldersWithoutLocalAppData) {
  const auto root = fresh_dir("applog_xdg");
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  {
    ScopedEnv xdg("XDG_DATA_HOME", (root / "xdg").string());
    EXPECT_EQ(app_data_dir(), root / "xdg" / "DeziZovav");
    auto logs = get_log_dir();
    ASSERT_TRUE(logs) << logs.error();
    EXPECT_EQ(*logs, (root / "xdg" / "DeziZovav" / "logs").string());
    struct stat info;
    ASSERT_EQ(::stat((root / "xdg" / "DeziZovav").c_str(), &info), 0);
    // Outside LOCALAPPDATA the data folder is created with mode 0700. The check is on that folder,
    // not on its "logs" subfolder or its parent.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", (root / "home").string());
    // Only the path is computed here, so the home folder does not have to exist.
    EXPECT_EQ(app_data_dir(), root / "home" / ".local" / "share" / "DeziZovav");
  }
}

TEST(AppLog, FolderCreationFailureTexts) {
  const auto root = fresh_dir("applog_fail");
  std::ofstream(root / "file").close();  // a file where a folder must go
  // A regular file stands where the parent folder should be, so creating anything below it fails.
  // With LOCALAPPDATA set, the failure comes from creating the subfolder, not from the privacy
  // step.
  ScopedEnv env("LOCALAPPDATA", (root / "file").string());
  auto appended = append_app_log("x");
  ASSERT_FALSE(appended);
  // Only the prefix is compared, because the rest is the system's own text.
  EXPECT_TRUE(appended.error().starts_with("创建日志目录失败：")) << appended.error();
  EXPECT_TRUE(get_log_dir().error().starts_with("创建日志目录失败："));
}

}  // namespace dz::app_log
