// The shared download helpers, and the downloader process (the built program)
// against the loopback download site.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <future>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "downloads/cache_folders.hpp"
#include "downloads/child_output.hpp"
#include "downloads/download_limits.hpp"
#include "downloads/downloader.hpp"
#include "downloads/file_digest.hpp"
#include "downloads/file_names.hpp"
#include "downloads/low_speed_watch.hpp"
#include "downloads/partial_files.hpp"
#include "fakes/test_site.hpp"
#include "support/scratch/scratch_dir.hpp"

namespace dz::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Total = std::optional<uint64_t>;

TEST(ProgressLine, Table) {
  struct Case {
    const char* line;
    std::optional<std::pair<uint64_t, Total>> expected;
  };
  const Case cases[] = {
      {"PROGRESS 10 200", std::pair<uint64_t, Total>{10, 200}},
      {"PROGRESS 10 -1", std::pair<uint64_t, Total>{10, std::nullopt}},
      {"PROGRESS 10", std::pair<uint64_t, Total>{10, std::nullopt}},
      {"PROGRESS 10 0", std::pair<uint64_t, Total>{10, std::nullopt}},
      {"PROGRESS 10 abc extra", std::pair<uint64_t, Total>{10, std::nullopt}},
      {"PROGRESS +7 +9 more", std::pair<uint64_t, Total>{7, 9}},
      {"PROGRESS   5\t\t6", std::pair<uint64_t, Total>{5, 6}},
      {"PROGRESS 5\u30006", std::pair<uint64_t, Total>{5, 6}},
      {"PROGRESS 18446744073709551615 1", std::pair<uint64_t, Total>{UINT64_MAX, 1}},
      {"PROGRESS 18446744073709551616 1", std::nullopt},
      {"PROGRESS -1 10", std::nullopt},
      {"PROGRESS x 10", std::nullopt},
      {"PROGRESS ", std::nullopt},
      {"PROGRESS", std::nullopt},
      {"progress 1 2", std::nullopt},
      {"PROGRESSX 1 2", std::nullopt},
      {"DONE 10 10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_progress_line(c.line), c.expected) << c.line;
}

TEST(ProgressLine, OversizeLines) {
  EXPECT_EQ(parse_oversize_line("OVERSIZE 70000 65536"), (std::pair<uint64_t, uint64_t>{70000, 65536}));
  EXPECT_EQ(parse_oversize_line("OVERSIZE 70000"), std::nullopt);
  EXPECT_EQ(parse_oversize_line("OVERSIZE -1 5"), std::nullopt);
  EXPECT_EQ(parse_oversize_line("PROGRESS 1 2"), std::nullopt);
  EXPECT_EQ(parse_beyond_bound_line("BEYOND_BOUND 1048576"), 1048576u);
  EXPECT_EQ(parse_beyond_bound_line("BEYOND_BOUND"), std::nullopt);
  EXPECT_EQ(parse_beyond_bound_line("BEYOND_BOUND 1 2"), std::nullopt);
}

// The watch on a clock of its own: only a whole span below the floor ends a
// download, and bytes that arrived before the last span no longer count.
TEST(LowSpeed, AverageOverTheLastSpanDecides) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint64_t>> feed;  // (ms since the start, bytes written so far)
    bool slow_at_end;
  };
  const Case cases[] = {
      {"nothing for a whole span", {{0, 0}, {500, 0}, {1000, 0}}, true},
      {"nothing, but not yet a whole span", {{0, 0}, {500, 0}, {990, 0}}, false},
      {"a trickle", {{0, 0}, {250, 100}, {500, 200}, {750, 300}, {1000, 400}}, true},
      {"steady at twice the floor", {{0, 0}, {250, 500}, {500, 1000}, {750, 1500}, {1000, 2000}, {1500, 3000}}, false},
      {"a burst, then the span passes without bytes",
       {{0, 0}, {100, 100000}, {400, 100000}, {800, 100000}, {1200, 100000}, {1500, 100000}}, true},
      {"a burst still inside the span", {{0, 0}, {600, 100000}, {1000, 100000}, {1400, 100000}}, false},
  };
  for (const auto& c : cases) {
    LowSpeedWatch watch(1000, 1000ms);
    const Clock::time_point start{};
    bool slow = false;
    for (const auto& [ms, written] : c.feed) slow = watch.too_slow(start + std::chrono::milliseconds(ms), written);
    EXPECT_EQ(slow, c.slow_at_end) << c.name;
  }
  LowSpeedWatch never(0, 1000ms);
  EXPECT_FALSE(never.too_slow(Clock::time_point{}, 0));
  EXPECT_FALSE(never.too_slow(Clock::time_point{} + 10s, 0));
  Timings t;
  EXPECT_EQ(too_slow_text(t), "download too slow: under 1024 bytes/s for 60 s");
  t.low_speed_span = 1500ms;
  EXPECT_EQ(too_slow_text(t), "download too slow: under 1024 bytes/s for 1.5 s");
}

TEST(DownloadHelpers, PercentNamesAndPartialPaths) {
  EXPECT_EQ(download_percent(50, 200), 23);
  EXPECT_EQ(download_percent(200, 200), 95);
  EXPECT_EQ(download_percent(500, 200), 95);
  EXPECT_EQ(download_percent(UINT64_MAX, 1), 95);
  EXPECT_EQ(download_percent(UINT64_MAX, UINT64_MAX), 1);  // the product saturates before the division
  EXPECT_EQ(download_percent(50, std::nullopt), 10);
  EXPECT_EQ(download_percent(50, 0), 10);
  EXPECT_EQ(download_percent(0, std::nullopt), 0);

  EXPECT_EQ(sanitize_file_name("RQ52 Setup%#.exe"), "RQ52_Setup__.exe");
  EXPECT_EQ(sanitize_file_name("固件-v1.2_x.bin"), "__-v1.2_x.bin");
  EXPECT_EQ(sanitize_file_name("a/b\\c:d"), "a_b_c_d");
  EXPECT_EQ(sanitize_file_name("é😀"), "__");

  EXPECT_EQ(partial_path("/x/a.exe"), fs::path("/x/a.exe.partial"));
  EXPECT_EQ(partial_path("/x/a.tar.gz"), fs::path("/x/a.tar.gz.partial"));
  EXPECT_EQ(partial_path("/x/a"), fs::path("/x/a.download.partial"));
}

TEST(DownloadHelpers, LineReaderAndDigest) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string data = "one\r\ntwo\n\nlast";
  ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fds[1]);
  OutputLineReader reader(fds[0]);
  std::vector<std::string> lines;
  for (;;) {
    auto outcome = reader.read_line(1s);
    if (outcome.kind != OutputLineReader::Kind::Line) {
      EXPECT_EQ(outcome.kind, OutputLineReader::Kind::End);
      break;
    }
    lines.push_back(outcome.text);
  }
  ::close(fds[0]);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "last"}));

  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "\xff\n", 2), 2);
  OutputLineReader bad(fds[0]);
  EXPECT_EQ(bad.read_line(1s).kind, OutputLineReader::Kind::Error);
  ::close(fds[1]);
  ::close(fds[0]);

  const fs::path dir = scratch::new_dir("digest");
  {
    std::ofstream(dir / "abc") << "abc";
  }
  EXPECT_EQ(sha256_file(dir / "abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto missing = sha256_file(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "打开文件失败：No such file or directory (os error 2)");
  auto folder = sha256_file(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "读取文件失败：Is a directory (os error 21)");
  fs::remove_all(dir);
}

// Sets or clears environment variables for one scope and puts them back.
class ScopedEnv {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Each user's downloads go to that user's own folder, never to one shared
// folder that the first user to create it would own.
TEST(DownloadHelpers, CacheFolderBelongsToTheCurrentUser) {
  const fs::path root = scratch::new_dir("cache_users");
  struct Case {
    std::optional<std::string> tmpdir, xdg_cache, home;
    fs::path want;
  };
  const fs::path ada = root / "home-ada", bob = root / "home-bob";
  const Case cases[] = {
      {std::nullopt, std::nullopt, ada.string(), ada / ".cache" / "DeziZovav" / "firmware"},
      {std::nullopt, std::nullopt, bob.string(), bob / ".cache" / "DeziZovav" / "firmware"},
      {"", "", ada.string(), ada / ".cache" / "DeziZovav" / "firmware"},
      {std::nullopt, "relative/cache", bob.string(), bob / ".cache" / "DeziZovav" / "firmware"},
      {std::nullopt, (root / "xdg-ada").string(), ada.string(), root / "xdg-ada" / "DeziZovav" / "firmware"},
      {(root / "tmp-bob").string(), (root / "xdg-bob").string(), bob.string(),
       root / "tmp-bob" / "DeziZovav" / "firmware"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("TMPDIR", c.tmpdir);
    env.set("XDG_CACHE_HOME", c.xdg_cache);
    env.set("HOME", c.home);
    auto folder = update_cache_dir("firmware");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, c.want);
    struct stat info;
    ASSERT_EQ(::stat(folder->parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << *folder;
  }
  fs::remove_all(root);
}

TEST(DownloadHelpers, CacheFoldersArePrivate) {
  const fs::path temp = scratch::new_dir("cache");
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", temp.c_str(), 1);
  auto folder = update_cache_dir("firmware");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, temp / "DeziZovav" / "firmware");
  struct stat info;
  ASSERT_EQ(::stat((temp / "DeziZovav").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A link planted in the shared temporary folder is refused.
  fs::create_directories(temp / "elsewhere");
  fs::create_directory_symlink(temp / "elsewhere", temp / "DeziZovav" / "app-installers");
  auto linked = update_cache_dir("app-installers");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "update cache folder is not private to this user: " +
                                (temp / "DeziZovav" / "app-installers").string());
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  fs::remove_all(temp);
}

class NativeDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    site_ = fakes::TestSite::start("native_download", error).release();
    ASSERT_NE(site_, nullptr) << error;
  }
  static void TearDownTestSuite() { delete site_; }
  void SetUp() override {
    site_->routes.clear();
    dir_ = scratch::new_dir("native_download_out");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static DownloaderSetup setup() {
    DownloaderSetup s;
    s.program = DZ_PROGRAM;
    s.ca_file = site_->certs.ca_pem;
    s.timings.answer_timeout = 60s;
    s.timings.idle_timeout = 60s;
    return s;
  }
  struct Run {
    Status status;
    std::vector<std::pair<uint64_t, Total>> reports;
  };
  Run download(const std::string& url, const fs::path& output, const DownloaderSetup& s = setup(),
               StopFlag stop = nullptr, std::function<void(uint64_t)> on_report = {},
               const SizeLimit& limit = {}) {
    Run run;
    std::mutex mutex;
    run.status = run_native_download(url, output, [&](uint64_t written, Total total) {
      {
        std::lock_guard lock(mutex);
        run.reports.emplace_back(written, total);
      }
      if (on_report) on_report(written);
    }, stop, s, limit);
    return run;
  }
  // Bodies of 64 KiB blocks that go on and on: "/endless" without a length,
  // "/twenty-mib" announced as such, "/twenty-mib-no-length". The block.
  static std::string set_oversized_routes() {
    const std::string block(65536, 'b');
    fakes::Route endless = fakes::body_route(block);
    endless.endless = true;
    site_->routes.set("/endless", endless);
    fakes::Route announced = fakes::body_route(block);
    announced.repeat = 320;
    site_->routes.set("/twenty-mib", announced);
    fakes::Route unannounced = announced;
    unannounced.no_length = true;
    site_->routes.set("/twenty-mib-no-length", unannounced);
    return block;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static inline fakes::TestSite* site_ = nullptr;
  fs::path dir_;
};

TEST_F(NativeDownload, CompleteBodyReplacesTheOutputAndReportsEveryBlock) {
  const std::string body(200000, 'x');
  site_->routes.set("/file.bin", fakes::body_route(body));
  const fs::path output = dir_ / "sub" / "file.bin";
  fs::create_directories(output.parent_path());
  std::ofstream(output) << "old";
  std::ofstream(partial_path(output)) << "stale partial";

  auto run = download(site_->url("/file.bin?sig=1"), output);
  ASSERT_TRUE(run.status) << run.status.error();
  EXPECT_EQ(read(output), body);
  EXPECT_FALSE(fs::exists(partial_path(output)));
  ASSERT_GE(run.reports.size(), 3u);
  EXPECT_EQ(run.reports[0], (std::pair<uint64_t, Total>{0, std::nullopt}));
  EXPECT_EQ(run.reports[1], (std::pair<uint64_t, Total>{0, 200000}));
  EXPECT_EQ(run.reports.back(), (std::pair<uint64_t, Total>{200000, 200000}));
}

// A 64 MiB download tells its progress at a human rate, not once per block:
// at most every 100 ms, with 0 first and all of it last; one without a
// length still ends with all it received.
TEST_F(NativeDownload, ProgressComesAtAHumanRate) {
  fakes::Route big = fakes::body_route(std::string(1 << 20, 'b'));
  big.repeat = 64;
  site_->routes.set("/big", big);
  fakes::Route unmeasured = big;
  unmeasured.no_length = true;
  site_->routes.set("/unmeasured", unmeasured);
  constexpr uint64_t kLength = uint64_t{64} << 20;
  for (const char* path : {"/big", "/unmeasured"}) {
    const auto start = std::chrono::steady_clock::now();
    auto run = download(site_->url(path), dir_ / "big.bin");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(run.status) << run.status.error();
    ASSERT_GE(run.reports.size(), 2u);
    EXPECT_EQ(run.reports.front().first, 0u) << path;
    EXPECT_EQ(run.reports.back().first, kLength) << path;
    // 4,096 blocks; one report per 100 ms besides the first, the first
    // bytes, the last and the parent's own first one.
    const auto tenths = static_cast<size_t>(elapsed / std::chrono::milliseconds(100));
    EXPECT_LE(run.reports.size(), tenths + 4) << path;
  }
}

TEST_F(NativeDownload, NoLengthCarriesNoTotal) {
  fakes::Route r = fakes::body_route(std::string(1000, 'n'));
  r.no_length = true;
  site_->routes.set("/nolength", r);
  auto run = download(site_->url("/nolength"), dir_ / "n.bin");
  ASSERT_TRUE(run.status) << run.status.error();
  for (const auto& report : run.reports) EXPECT_EQ(report.second, std::nullopt);
  EXPECT_EQ(run.reports.back().first, 1000u);
}

TEST_F(NativeDownload, FailuresNameTheCauseAndLeaveNoPartialFile) {
  fakes::Route short_body = fakes::body_route("0123456789");
  short_body.short_by = 1;
  site_->routes.set("/short", short_body);
  fakes::Route to_http = fakes::body_route("", 302, "Found");
  to_http.headers = {{"Location", "http://127.0.0.1:9/x.bin?sig=2"}};
  site_->routes.set("/to-http", to_http);
  fakes::Route late = fakes::body_route("late");
  late.stall_ms = 10000;
  site_->routes.set("/late", late);
  // Neither interim answers nor header lines that keep coming hold a download
  // open past the answer's wait: the final answer's headers must be in by then.
  fakes::Route interim = fakes::body_route("never");
  interim.interim_every_ms = 100;
  site_->routes.set("/processing", interim);
  fakes::Route trickle = fakes::body_route("never");
  trickle.header_every_ms = 100;
  site_->routes.set("/trickling-headers", trickle);

  DownloaderSetup quick = setup();
  quick.timings.answer_timeout = 300ms;
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {site_->url("/short"), "native downloader failed: download incomplete: 9/10"},
      {site_->url("/missing"), "native downloader failed: server answered 404 Not Found"},
      {"http://127.0.0.1:9/plain.bin?token=1", "native downloader failed: refused non-https address: http://127.0.0.1:9/plain.bin"},
      {site_->url("/to-http"), "native downloader failed: refused redirect to non-https address: http://127.0.0.1:9/x.bin"},
      {site_->url("/late?sig=3"), "native downloader failed: download timed out: " + site_->url("/late")},
      {site_->url("/processing"), "native downloader failed: download timed out: " + site_->url("/processing")},
      {site_->url("/trickling-headers"),
       "native downloader failed: download timed out: " + site_->url("/trickling-headers")},
  };
  for (const auto& c : cases) {
    const fs::path output = dir_ / "f.bin";
    // Only the answers that never come get the short time-out.
    const bool waits = c.error.find("timed out") != std::string::npos;
    auto run = download(c.url, output, waits ? quick : setup());
    ASSERT_FALSE(run.status) << c.url;
    EXPECT_EQ(run.status.error(), c.error);
    EXPECT_FALSE(fs::exists(output)) << c.url;
    EXPECT_FALSE(fs::exists(partial_path(output))) << c.url;
  }
}

TEST_F(NativeDownload, StopTakesEffectDuringATrickleAndAStall) {
  site_->routes.set("/trickle", fakes::paced_route(std::string(100000, 't'), 2000));
  fakes::Route stall = fakes::body_route(std::string(100000, 's'));
  stall.stall_after = 100;
  site_->routes.set("/stall", stall);
  for (const char* path : {"/trickle", "/stall"}) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const fs::path output = dir_ / "c.bin";
    const auto started = std::chrono::steady_clock::now();
    auto run = download(site_->url(path), output, setup(), stop, [&](uint64_t written) {
      if (written > 0) stop->store(true);
    });
    ASSERT_FALSE(run.status) << path;
    EXPECT_EQ(run.status.error(), "download cancelled");
    // The whole body would take 50 s; the stop ends it long before.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 25s) << path;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(partial_path(output)));
  }
}

// A site that sends more than the declared size, or never stops, is cut off
// within one block past it: nothing near the whole body reaches the disk.
TEST_F(NativeDownload, BodyPastTheDeclaredSizeIsCutOffAtOnce) {
  const std::string block = set_oversized_routes();
  const SizeLimit limit{65536, [](uint64_t received, uint64_t declared) {
                          return fmt::format("too large {}/{}", received, declared);
                        }, std::nullopt, {}};
  for (const char* path : {"/endless", "/twenty-mib", "/twenty-mib-no-length"}) {
    const fs::path output = dir_ / "big.bin";
    auto run = download(site_->url(path), output, setup(), nullptr, {}, limit);
    ASSERT_FALSE(run.status) << path;
    uint64_t received = 0, declared = 0;
    ASSERT_EQ(std::sscanf(run.status.error().c_str(), "too large %lu/%lu", &received, &declared), 2)
        << run.status.error();
    EXPECT_EQ(declared, 65536u);
    EXPECT_GT(received, 65536u) << path;
    EXPECT_LE(received, 2u * 65536u) << path;
    for (const auto& report : run.reports) EXPECT_LE(report.first, 65536u) << path;
    EXPECT_FALSE(fs::exists(output)) << path;
    EXPECT_FALSE(fs::exists(partial_path(output))) << path;
  }
  // Exactly the declared size is a whole download.
  site_->routes.set("/exact", fakes::body_route(block));
  auto exact = download(site_->url("/exact"), dir_ / "exact.bin", setup(), nullptr, {}, limit);
  ASSERT_TRUE(exact.status) << exact.status.error();
  EXPECT_EQ(fs::file_size(dir_ / "exact.bin"), 65536u);
}

// Without a declared size (or with one above it) the bound stops the body,
// and an announced length past the bound stops it before any body byte.
TEST_F(NativeDownload, BodyPastTheBoundIsCutOffAtOnce) {
  const std::string block = set_oversized_routes();
  fakes::Route exact = fakes::body_route(block);
  exact.repeat = 16;
  site_->routes.set("/one-mib", exact);
  constexpr uint64_t kBound = 1 << 20;
  auto limit = [](std::optional<uint64_t> declared) {
    return SizeLimit{declared, [](uint64_t, uint64_t) { return std::string("past the declared size"); }, kBound,
                     [](uint64_t bound) { return fmt::format("past the bound of {}", bound); }};
  };
  struct Case {
    const char* path;
    std::optional<uint64_t> declared;
    uint64_t most_reported;  // the most bytes any progress report shows
  };
  const Case cases[] = {
      {"/endless", std::nullopt, kBound},
      {"/endless", 4 * kBound, kBound},  // a declared size above the bound does not lift it
      {"/twenty-mib", std::nullopt, 0},  // refused at the answer
  };
  for (const auto& c : cases) {
    const fs::path output = dir_ / "big.bin";
    auto run = download(site_->url(c.path), output, setup(), nullptr, {}, limit(c.declared));
    ASSERT_FALSE(run.status) << c.path;
    EXPECT_EQ(run.status.error(), "past the bound of 1048576") << c.path;
    uint64_t most = 0;
    for (const auto& report : run.reports) most = std::max(most, report.first);
    EXPECT_LE(most, c.most_reported) << c.path;
    EXPECT_FALSE(fs::exists(output)) << c.path;
    EXPECT_FALSE(fs::exists(partial_path(output))) << c.path;
  }
  auto whole = download(site_->url("/one-mib"), dir_ / "whole.bin", setup(), nullptr, {}, limit(std::nullopt));
  ASSERT_TRUE(whole.status) << whole.status.error();
  EXPECT_EQ(fs::file_size(dir_ / "whole.bin"), kBound);
}

// A partial file that a live writer holds (its lock) is neither emptied by a
// second download of the same file nor removed by the sweep; an unheld one is
// what an ended run left, and goes.
TEST_F(NativeDownload, HeldPartialFilesSurviveStalePartialFilesGo) {
  ScopedEnv env;
  env.set("TMPDIR", dir_.string());
  auto folder = update_cache_dir("firmware");
  ASSERT_TRUE(folder) << folder.error();
  const fs::path held = *folder / "rq52_tx_v2.bin.partial";
  const fs::path stale = *folder / "rq52_rx_v3.bin.partial";
  const fs::path kept = *folder / "rq52_rx_v3.bin";
  for (const auto& path : {held, stale, kept}) std::ofstream(path) << "bytes so far";
  const int writer = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);

  site_->routes.set("/tx.bin", fakes::body_route("new body"));
  // Held by another process or not, the caller's own text answers it.
  auto second = download(site_->url("/tx.bin"), *folder / "rq52_tx_v2.bin");
  ASSERT_FALSE(second.status);
  EXPECT_EQ(second.status.error(), "another download is writing this file");
  SizeLimit busy;
  busy.held_elsewhere = "already downloading";
  EXPECT_EQ(download(site_->url("/tx.bin"), *folder / "rq52_tx_v2.bin", setup(), nullptr, {}, busy).status.error(),
            "already downloading");
  EXPECT_EQ(read(held), "bytes so far");

  remove_stale_partials("firmware");
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(kept));
  ::close(writer);
  remove_stale_partials("firmware");
  EXPECT_FALSE(fs::exists(held));
  remove_stale_partials("no-such-folder");
  EXPECT_FALSE(fs::exists(dir_ / "DeziZovav" / "no-such-folder"));
}

// A body that keeps trickling never trips the idle time-out; the low-speed
// bound ends it. A slow answer, a slow but sufficient body, and lines that
// queued while the reading thread was held up (a progress handler that
// blocks) are no trickle.
TEST_F(NativeDownload, TrickleEndsAtTheLowSpeedBound) {
  // The whole trickle would take 80 minutes.
  site_->routes.set("/trickle", fakes::paced_route(std::string(100000, 't'), 20));
  site_->routes.set("/steady", fakes::paced_route(std::string(64000, 's'), 16000));  // 4 s
  fakes::Route late = fakes::body_route(std::string(1000, 'l'));
  late.stall_ms = 4000;
  site_->routes.set("/late", late);

  DownloaderSetup bounded = setup();
  bounded.timings.low_speed_span = 3000ms;
  struct Case {
    const char* path;
    std::optional<std::string> error;
    bool hold_first_bytes = false;  // the handler blocks past the span at the first bytes
  };
  const Case cases[] = {
      {"/trickle", "download too slow: under 1024 bytes/s for 3 s"},
      {"/steady", std::nullopt},
      {"/late", std::nullopt},
      {"/steady", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const fs::path output = dir_ / "slow.bin";
    bool held = false;
    auto hold = [&](uint64_t written) {
      if (c.hold_first_bytes && written > 0 && !held) {
        held = true;
        std::this_thread::sleep_for(3500ms);  // stands for a handler stuck on a busy event sink
      }
    };
    // Bounded here too, so that a download that never ends fails the test.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto pending = std::async(std::launch::async, [&] { return download(site_->url(c.path), output, bounded, stop, hold); });
    if (pending.wait_for(60s) != std::future_status::ready) stop->store(true);
    auto run = pending.get();
    if (c.error) {
      ASSERT_FALSE(run.status) << c.path;
      EXPECT_EQ(run.status.error(), *c.error);
      EXPECT_FALSE(fs::exists(output));
      EXPECT_FALSE(fs::exists(partial_path(output)));
    } else {
      EXPECT_TRUE(run.status) << c.path << (c.hold_first_bytes ? " (held)" : "") << ": " << run.status.error();
    }
  }
}

// A body without a declared size that trickles just above the low-speed
// floor ends at the whole download's time bound, with the caller's text.
TEST_F(NativeDownload, TheTimeBoundEndsTheWholeDownload) {
  fakes::Route trickle = fakes::paced_route(std::string(1 << 20, 't'), 4000);  // over four minutes
  trickle.no_length = true;
  site_->routes.set("/trickle", trickle);
  SizeLimit limit;
  limit.time_bound = 3s;
  limit.past_time_bound = [](std::chrono::milliseconds bound) {
    return fmt::format("past {} minutes", bound_minutes_text(bound));
  };
  const fs::path output = dir_ / "slow.bin";
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto started = std::chrono::steady_clock::now();
  auto pending = std::async(std::launch::async, [&] { return download(site_->url("/trickle"), output, setup(), stop, {}, limit); });
  if (pending.wait_for(60s) != std::future_status::ready) stop->store(true);
  auto run = pending.get();
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error(), "past 0.05 minutes");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(partial_path(output)));
  EXPECT_EQ(bound_minutes_text(std::chrono::minutes(30)), "30");
  EXPECT_EQ(bound_minutes_text(std::chrono::hours(2)), "120");
}

// What a site or the disk does wrong ends the download with its own text and
// writes nothing: a FIFO in place of the partial file (which would hold a
// blocking open for ever), a header line of 10 MB, an unrequested "101
// Switching Protocols" followed by bytes, and a status that is not 2xx.
TEST_F(NativeDownload, SmallFaultsEndWithTheirTextsAndWriteNothing) {
  site_->routes.set("/ok.bin", fakes::body_route("fine"));
  fakes::Route huge_header = fakes::body_route("never");
  huge_header.headers = {{"X-Padding", std::string(10 << 20, 'h')}};
  site_->routes.set("/huge-header", huge_header);
  fakes::Route switching = fakes::body_route(std::string(65536, 's'), 101, "Switching Protocols");
  switching.endless = true;
  site_->routes.set("/switching", switching);
  site_->routes.set("/error", fakes::body_route(std::string(5000, 'e'), 500, "Internal Server Error"));

  const fs::path fifo_output = dir_ / "fifo.bin";
  ASSERT_EQ(::mkfifo(partial_path(fifo_output).c_str(), 0600), 0);
  struct Case {
    std::string url;
    fs::path output;
    std::string error;
  };
  const Case cases[] = {
      {site_->url("/ok.bin"), fifo_output,
       "native downloader failed: cannot open " + partial_path(fifo_output).string() + ": not a regular file"},
      {site_->url("/huge-header"), dir_ / "h.bin",
       "native downloader failed: the site's answer is too large for url (" + site_->url("/huge-header") + ")"},
      {site_->url("/switching"), dir_ / "s.bin", "native downloader failed: server answered 101 Switching Protocols"},
      {site_->url("/error"), dir_ / "e.bin", "native downloader failed: server answered 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto pending = std::async(std::launch::async, [&] { return download(c.url, c.output, setup(), stop); });
    if (pending.wait_for(60s) != std::future_status::ready) stop->store(true);
    auto run = pending.get();
    ASSERT_FALSE(run.status) << c.url;
    EXPECT_EQ(run.status.error(), c.error);
    for (const auto& report : run.reports) EXPECT_EQ(report.first, 0u) << c.url;
    EXPECT_FALSE(fs::exists(c.output)) << c.url;
    if (c.output != fifo_output) EXPECT_FALSE(fs::exists(partial_path(c.output))) << c.url;
  }
  EXPECT_EQ(fs::status(partial_path(fifo_output)).type(), fs::file_type::fifo) << "what is not ours is left";
}

TEST_F(NativeDownload, ExitCodeAloneJudgesTheHelper) {
  DownloaderSetup s = setup();
  s.program = "/bin/true";  // ends with 0 and prints no DONE line
  EXPECT_TRUE(download(site_->url("/x"), dir_ / "t.bin", s).status);
  s.program = "/bin/false";  // fails without an error line
  EXPECT_EQ(download(site_->url("/x"), dir_ / "t.bin", s).status.error(), "native downloader failed: unknown error");
  // A helper killed by a signal is named by it, not by its (empty) error
  // output: here the real helper under a file-size limit smaller than the body.
  site_->routes.set("/big.bin", fakes::body_route(std::string(200000, 'x')));
  const fs::path limited = dir_ / "limited.sh";
  {
    std::ofstream out(limited);
    out << "#!/bin/sh\nulimit -f 8\nexec '" << DZ_PROGRAM << "' \"$@\"\n";
  }
  std::signal(SIGXFSZ, SIG_DFL);  // inherited by the helper, whatever ours was
  fs::permissions(limited, fs::perms::owner_all);
  s.program = limited.string();
  EXPECT_EQ(download(site_->url("/big.bin"), dir_ / "big.bin", s).status.error(),
            "native downloader failed: killed by signal SIGXFSZ");
  EXPECT_FALSE(fs::exists(partial_path(dir_ / "big.bin")));
  s.program = (dir_ / "no-such-program").string();
  EXPECT_EQ(download(site_->url("/x"), dir_ / "t.bin", s).status.error(),
            "start native downloader failed: No such file or directory (os error 2)");

  // Output that is not UTF-8 ends the download at once; the helper is killed
  // and its partial file removed.
  const fs::path helper = dir_ / "garbled.sh";
  {
    std::ofstream out(helper);
    out << "#!/bin/sh\necho partial > \"$4\"\nprintf 'PROGRESS 1 2\\n\\377\\n'\nexec sleep 30\n";
  }
  fs::permissions(helper, fs::perms::owner_all);
  s.program = helper.string();
  const auto started = std::chrono::steady_clock::now();
  auto run = download(site_->url("/x"), dir_ / "g.bin", s);
  EXPECT_EQ(run.status.error(), "native downloader output failed: stream did not contain valid UTF-8");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);  // the helper would sleep 30 s
  EXPECT_FALSE(fs::exists(partial_path(dir_ / "g.bin")));
}

}  // namespace
}  // namespace dz::downloads
