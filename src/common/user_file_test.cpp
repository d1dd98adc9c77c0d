#include "common/user_file.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string_view>
#include <thread>

#include "common/result.hpp"
#include "support/scratch/scratch_dir.hpp"

namespace dz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const WholeFileLimits kPipes{1000, 10s};

// The reader's failures in their usual words.
Result<std::string> read_whole_file(const fs::path& path, const WholeFileLimits& limits = {}) {
  auto read = read_user_file(path, limits);
  if (!read) return Err(read.error().text());
  return std::move(*read);
}

// Opens the writing end of a named pipe once a reader has opened the other,
// writes the text in pieces and closes it; gives up after a generous bound.
std::future<void> write_pipe_later(const fs::path& fifo, std::string text) {
  return std::async(std::launch::async, [fifo, text = std::move(text)] {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < give_up) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until the reader is there
      if (fd < 0) std::this_thread::sleep_for(2ms);
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    for (size_t at = 0; at < text.size(); at += 7) {
      if (::write(fd, text.data() + at, std::min<size_t>(7, text.size() - at)) < 0) break;
    }
    ::close(fd);
  });
}

TEST(UserFile, RegularFilesUpToTheBound) {
  const fs::path dir = scratch::fresh_dir("whole_file_regular");
  std::ofstream(dir / "ten") << "0123456789";
  EXPECT_EQ(read_whole_file(dir / "ten", {10}).value(), "0123456789");
  EXPECT_EQ(read_whole_file(dir / "ten", {9}).error(), "file too large");
  // A sparse gigabyte: refused without reading or reserving it.
  std::ofstream(dir / "huge").close();
  fs::resize_file(dir / "huge", uintmax_t{1} << 30);
  EXPECT_EQ(read_whole_file(dir / "huge", {uint64_t{4} << 20}).error(), "file too large");
  // The system tells no size for this one; the bound holds while it is read.
  EXPECT_EQ(read_whole_file("/proc/self/cmdline", {3}).error(), "file too large");
  // Devices are never opened, whatever the limits.
  EXPECT_EQ(read_whole_file("/dev/zero", kPipes).error(), "not a regular file");
}

TEST(UserFile, PipesAreReadOnlyWhereAllowedAndNeverWaitUnbounded) {
  const fs::path dir = scratch::fresh_dir("whole_file_pipes");
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_whole_file(fifo).error(), "not a regular file");

  // A writer that comes after the open and sends its text in pieces.
  auto writer = write_pipe_later(fifo, R"([{"type": "wait", "waitMs": 0}])");
  EXPECT_EQ(read_whole_file(fifo, kPipes).value(), R"([{"type": "wait", "waitMs": 0}])");
  writer.get();

  // Too much through the pipe is refused like a file that is too large.
  writer = write_pipe_later(fifo, std::string(1001, 'x'));
  EXPECT_EQ(read_whole_file(fifo, kPipes).error(), "file too large");
  writer.get();

  // Nobody opens the writing end, or the writer never ends: the bound ends
  // the wait, and the text tells which. The writer here is this test, which
  // holds both ends from before the read, sends a piece and keeps it open.
  EXPECT_EQ(read_whole_file(fifo, {1000, 50ms}).error(), "timed out after 50ms waiting for the pipe's writer");
  const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::write(held, "[", 1), 1);
  EXPECT_EQ(read_whole_file(fifo, {1000, 200ms}).error(),
            "timed out after 200ms reading the pipe before its writer closed it");
  ::close(held);

  // The shell's `<(command)`: an anonymous pipe named through /proc/self/fd,
  // whose writer may be done before the read starts.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  constexpr std::string_view text = "[]";
  ASSERT_EQ(::write(ends[1], text.data(), text.size()), 2);
  ::close(ends[1]);
  EXPECT_EQ(read_whole_file("/proc/self/fd/" + std::to_string(ends[0]), kPipes).value(), "[]");
  ::close(ends[0]);
}

TEST(UserFile, OpensOnlyRegularFilesAndNamesEachRefusal) {
  const fs::path dir = scratch::fresh_dir("user_file_open");
  std::ofstream(dir / "five") << "01234";
  auto opened = open_user_file(dir / "five", O_RDONLY);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->size(), 5u);
  EXPECT_EQ(read_user_file_bytes(dir / "five", 5).value(), (std::vector<uint8_t>{'0', '1', '2', '3', '4'}));
  EXPECT_EQ(read_user_file_bytes(dir / "five", 4).error().kind, FileFailure::too_large);
  EXPECT_EQ(open_user_file(dir, O_RDONLY).error().kind, FileFailure::folder);
  EXPECT_EQ(open_user_file("/dev/null", O_RDONLY).error().kind, FileFailure::not_regular);
  EXPECT_EQ(open_user_file(dir / "none", O_RDONLY).error().error_number, ENOENT);
  EXPECT_EQ(open_user_file(std::string("a\0b", 3), O_RDONLY).error().kind, FileFailure::nul_in_path);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(open_user_file(dir / "fifo", O_RDONLY).error().kind, FileFailure::not_regular);
}

}  // namespace
}  // namespace dz
