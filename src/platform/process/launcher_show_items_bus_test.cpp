// The real launcher's file showing, on a session bus of its own (run by the
// window test under dbus-run-session): the stand-in file manager
// (tests/desktop/fake_file_manager.py, named by DZ_FAKE_FILE_MANAGER) records the
// ShowItems calls, and a stand-in xdg-open first on PATH records the folders
// opened when no file manager answers.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process/launcher.hpp"
#include "platform/process/launcher_show_items_linux.hpp"

extern char** environ;

namespace dz::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for `ready`, for at most a generous bound.
template <class F>
bool wait_for(F ready) {
  // The steady clock keeps the bound unaffected by changes of the system time. After the bound has
  // passed, the condition is still tried once more before giving up.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Gives each test its own temporary folder with the file to show, a recording xdg-open and, when
// start_fake() is called, a recording file manager. The files "opened" and "calls" in that folder
// are the evidence that the tests compare.
class ShowFile : public testing::Test {
 protected:
  void SetUp() override {
    const char* fake = std::getenv("DZ_FAKE_FILE_MANAGER");
    if (!fake || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus of its own";
    fake_ = fake;
    // mkdtemp replaces the six X in place, so the pattern itself becomes the folder's name.
    std::string pattern = (fs::temp_directory_path() / "dz_show_XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    dir_ = pattern;
    fs::create_directories(dir_ / "bin");
    // The characters beyond ASCII, the space and the # all need escaping in a URI, so the tests
    // also cover the conversion of the path.
    fs::create_directories(dir_ / "会议 1#");
    file_ = dir_ / "会议 1#" / "original.WAV";
    std::ofstream(file_) << "RIFF";
    const fs::path opener = dir_ / "bin" / "xdg-open";
    // Appends each argument on a line of its own, so a second start or an extra argument would
    // show up in the comparison.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (dir_ / "opened").string() << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + path_).c_str(), 1);
  }
  void TearDown() override {
    stop_fake();
    // TearDown also runs after a skipped SetUp; then there is no folder to remove and PATH was
    // never changed.
    if (dir_.empty()) return;
    ::setenv("PATH", path_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void start_fake(bool reply) {
    std::vector<std::string> args{"/usr/bin/python3", fake_, (dir_ / "calls").string()};
    if (!reply) args.push_back("--no-reply");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&fake_pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir_ / "calls"); })) << "the stand-in file manager did not start";
  }
  void stop_fake() {
    if (fake_pid_ <= 0) return;
    ::kill(fake_pid_, SIGTERM);
    int status = 0;
    ::waitpid(fake_pid_, &status, 0);
    // Makes a second stop do nothing instead of signalling a process id that is already reaped.
    fake_pid_ = 0;
  }
  std::string opened() const { return read_file(dir_ / "opened"); }
  std::string calls() const { return read_file(dir_ / "calls"); }

  std::string fake_;
  std::string path_;
  fs::path dir_;
  fs::path file_;
  pid_t fake_pid_ = 0;
};

// Not a printf format: only %s is a placeholder, replaced by uri_of(), and the rest are URI
// escapes. %E4%BC%9A%E8%AE%AE is the UTF-8 of 会议, %20 the space and %23 the #.
const char* kUri = "file://%s/%E4%BC%9A%E8%AE%AE%201%23/original.WAV";

// The folder is put in unescaped, so the expected text holds only when the temporary path needs no
// escaping.
std::string uri_of(const fs::path& dir) {
  std::string uri = kUri;
  return uri.replace(uri.find("%s"), 2, dir.string());
}

TEST_F(ShowFile, FileManagerShowsTheFileSelected) {
  start_fake(true);
  ASSERT_TRUE(system_launcher().show_file(file_));
  // Comparing the whole record also proves that there was just one call, with an empty startup id.
  EXPECT_EQ(calls(), "ShowItems " + uri_of(dir_) + " startup=\n");
  EXPECT_FALSE(fs::exists(dir_ / "opened")) << "xdg-open ran as well";
}

TEST_F(ShowFile, WithoutFileManagerTheFolderOpens) {
  ASSERT_TRUE(system_launcher().show_file(file_));
  // show_file() returns once xdg-open has been started, not when it has finished, so its record
  // has to be waited for.
  ASSERT_TRUE(wait_for([&] { return !opened().empty(); })) << "xdg-open did not run";
  EXPECT_EQ(opened(), file_.parent_path().string() + "\n");
}

TEST_F(ShowFile, FileManagerThatDoesNotAnswerInTimeCountsAsNone) {
  start_fake(false);
  // Calls show_items() directly, so the bound can be shorter than the default five seconds and no
  // folder is opened afterwards.
  EXPECT_FALSE(show_items(file_, 1s));
  ASSERT_TRUE(wait_for([&] { return !calls().empty(); })) << "the call did not reach the file manager";
  EXPECT_EQ(calls(), "ShowItems " + uri_of(dir_) + " startup=\n");
}

}  // namespace
}  // namespace dz::platform
