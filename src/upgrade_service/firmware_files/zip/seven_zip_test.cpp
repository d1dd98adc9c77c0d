// Archives written by an ordinary ZIP tool (7z) read back with every method
// that tool can write. Skipped when 7z is not installed.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/firmware/sample_data.hpp"
#include "support/scratch/scratch_dir.hpp"
#include "upgrade_service/firmware_files/zip/zip_archive.hpp"

extern char** environ;

namespace dz::zip {
namespace {

namespace fs = std::filesystem;

// Looks only at these two fixed paths and not at PATH; nullopt makes the fixture skip its tests.
std::optional<fs::path> find_7z() {
  for (const char* p : {"/usr/bin/7z", "/usr/local/bin/7z"})
    if (fs::exists(p)) return fs::path(p);
  return std::nullopt;
}

// Runs the tool in `dir` with its output discarded; answers the exit status.
int run_in(const fs::path& dir, std::vector<std::string> args) {
  // The pointers lead into the strings of `args`, which is taken by value so that they are
  // writable and live until the spawn is done. posix_spawn needs the closing null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changing directory in the child alone lets the archive and the files be named relative to
  // `dir`, so entries are stored as `fw/payload.bin`, while the test process stays where it is.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn returns the error number itself. When it is not 0 there is no child, so waitpid
  // must not be reached.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool killed by a signal gives -1, so a caller comparing with 0 sees a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_file(const fs::path& p, const std::vector<uint8_t>& data) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before 7z reads it.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
}

// Gives each test a directory of its own with a 1 MiB payload and a small manifest, which make()
// packs with the real tool and opens with ZipArchive.
class SevenZip : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = find_7z();
    // GTEST_SKIP returns from SetUp here. TearDown still runs, which is why it checks for an empty
    // dir_.
    if (!tool_) GTEST_SKIP() << "7z is not installed";
    dir_ = scratch::fresh_dir(std::string("7z_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    payload_ = testing::sample_data(1 << 20, 21);
    small_ = testing::sample_data(5000, 22);
    write_file(dir_ / "fw" / "payload.bin", payload_);
    write_file(dir_ / "manifest.json", small_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  Result<ZipArchive> make(const std::string& zip, std::vector<std::string> options) {
    std::vector<std::string> args = {tool_->string(), "a", "-tzip", "-bd", "-y"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {zip, "fw/payload.bin", "manifest.json"});
    // A failed run is recorded but does not end the helper; if no archive was written, file_source
    // then reports it as an error. Callers pass a different `zip` name each time because the `a`
    // command adds to an archive that already exists.
    EXPECT_EQ(run_in(dir_, args), 0) << zip;
    auto source = file_source(dir_ / zip);
    if (!source) return Err(source.error());
    return ZipArchive::open(std::move(*source));
  }

  std::optional<fs::path> tool_;
  fs::path dir_;
  std::vector<uint8_t> payload_, small_;
};

TEST_F(SevenZip, EveryMethodItWritesReadsBack) {
  struct Case {
    const char* method;
    uint16_t id;
  };
  for (Case c : {Case{"Copy", 0}, Case{"Deflate", 8}, Case{"Deflate64", 9}, Case{"BZip2", 12}, Case{"LZMA", 14},
                 Case{"XZ", 95}}) {
    SCOPED_TRACE(c.method);
    auto archive = make(std::string("m_") + c.method + ".zip", {std::string("-mm=") + c.method});
    ASSERT_TRUE(archive) << archive.error();
    auto entry = archive->open_entry("fw/payload.bin");
    ASSERT_TRUE(entry) << entry.error();
    // Shows that 7z really used the requested method, so the read below exercises the intended
    // decoder.
    EXPECT_EQ(entry->entry->method, c.id);
    auto out = archive->read(*entry);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, payload_);
    auto manifest = archive->open_entry("manifest.json");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(*archive->read(*manifest), small_);
  }
}

TEST_F(SevenZip, EncryptedEntriesCountAsMissing) {
  for (const char* how : {"AES256", "ZipCrypto"}) {
    SCOPED_TRACE(how);
    auto archive = make(std::string("e_") + how + ".zip", {"-pSecret", std::string("-mem=") + how});
    // Opening still succeeds because the central directory, names included, is stored in the
    // clear; only open_entry refuses.
    ASSERT_TRUE(archive) << archive.error();
    auto entry = archive->open_entry("manifest.json");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "entry `manifest.json` is encrypted");
  }
}

TEST_F(SevenZip, PpmdIsRefusedAsUnsupported) {
  auto archive = make("m_ppmd.zip", {"-mm=PPMd"});
  ASSERT_TRUE(archive) << archive.error();
  // open_entry does not look at whether the method can be decoded, so the refusal comes from
  // read().
  auto entry = archive->open_entry("fw/payload.bin");
  ASSERT_TRUE(entry) << entry.error();
  auto out = archive->read(*entry);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "unsupported compression method 98");
}

}  // namespace
}  // namespace dz::zip
