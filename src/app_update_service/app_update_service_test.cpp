// The application update check, the installer download and the install, with
// the loopback download site and the built program as the download helper.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include "app_update_service/app_update_service.hpp"
#include "common/progress_event.hpp"
#include "downloads/downloader.hpp"
#include "downloads/file_digest.hpp"
#include "fakes/held_download.hpp"
#include "fakes/test_site.hpp"
#include "support/scratch/scratch_dir.hpp"

namespace dz::app_update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps the events of a download for later checks. The mutex lets emit run on another thread than
// the test; the tests read `events` without it only after the download has returned.
struct RecordingSink final : EventSink {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
  void emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(name), payload);
  }
  // "phase percent message" of each event, for compact comparisons.
  std::vector<std::string> steps() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [name, e] : events) {
      out.push_back(e["phase"].get<std::string>() + " " + std::to_string(e["percent"].get<int>()) + " " +
                    e["message"].get<std::string>());
    }
    return out;
  }
};

// Starts nothing and reports success, so a test can check which command would have run. Folders
// and addresses to open are accepted but not recorded.
struct RecordingLauncher final : platform::Launcher {
  std::vector<std::vector<std::string>> spawned;
  Status spawn(const std::vector<std::string>& argv) override {
    spawned.push_back(argv);
    return {};
  }
  Status open_folder(const fs::path&) override { return {}; }
  Status open_url(const std::string&) override { return {}; }
};

TEST(AppVersion, VersionInfoAndComparison) {
  EXPECT_EQ(to_compact(to_json(get_app_version())), R"({"currentVersion":"0.1.99","productName":"DeziZovav"})");
  // Compared with 0.1.99. Only a lower-case 'v' is dropped, so "V1.0.0" reads as 0.0.0, and the
  // space makes " 1.0" read as 0.0. "0.1.4294967296" overflows its last part, which becomes 0,
  // while "+0.+2" reads as 0.2 and is newer.
  const std::tuple<const char*, bool> cases[] = {
      {"0.2.0", true},      {"v0.2.0", true},    {"vvv0.2.0", true}, {"V1.0.0", false}, {"0.1.99", false},
      {"0.1.99.0", false},  {"0.1.100", true},   {"0.1.99.1", true}, {"1", true},       {"+0.+2", true},
      {"0.1.x", false},     {"", false},         {" 1.0", false},    {"0.1.4294967296", false},
  };
  for (const auto& [offered, newer] : cases) EXPECT_EQ(compare_app_version("0.1.99", offered), newer) << offered;
}

TEST(AppManifest, PlatformChoiceAndFieldFallbacks) {
  struct Case {
    const char* body;
    const char* url;
    const char* sha;
    std::optional<uint64_t> size;
  };
  // The first case lists "windows" before the exact name, which still wins; the digest and size it
  // lacks come from the top level ("s0", 5), not from the "windows" entry ("s1", 1). The third
  // shows that an entry for another platform alone changes nothing.
  const Case cases[] = {
      {R"({"version":"1","installer_url":"u0","installer_sha256":"s0","installer_size":5,
           "platforms":{"windows":{"url":"u1","sha256":"s1","size":1},"windows-x86_64":{"url":"u2"}}})",
       "u2", "s0", 5},
      {R"({"version":"1","installer_url":"u0","platforms":{"windows":{"url":"u1","sha256":"s1","size":1}}})", "u1", "s1", 1},
      {R"({"version":"1","installer_url":"u0","installer_sha256":"s0","platforms":{"linux":{"url":"u3"}}})", "u0", "s0",
       std::nullopt},
      {R"({"version":"1","platforms":{}})", nullptr, nullptr, std::nullopt},
      {R"({"version":"1","installer_url":null,"installer_size":null,"extra":[1]})", nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    auto manifest = read_app_update_manifest(c.body);
    ASSERT_TRUE(manifest) << c.body << ": " << manifest.error();
    const AppUpdateInfo info = app_update_info(*manifest, "src");
    EXPECT_EQ(info.installerUrl, c.url ? std::optional<std::string>(c.url) : std::nullopt) << c.body;
    EXPECT_EQ(info.sha256, c.sha ? std::optional<std::string>(c.sha) : std::nullopt) << c.body;
    EXPECT_EQ(info.size, c.size) << c.body;
  }

  // Missing and null notes give the default text; an empty string is a value and is kept.
  const std::tuple<const char*, const char*> notes[] = {
      {R"({"version":"1"})", "暂无更新说明"}, {R"({"version":"1","notes":null})", "暂无更新说明"}, {R"({"version":"1","notes":""})", ""}};
  for (const auto& [body, expected] : notes) {
    EXPECT_EQ(app_update_info(read_app_update_manifest(body).value(), "s").releaseNotes, expected) << body;
  }

  // Each body has one fault. The texts are compared exactly because check_app_update shows them to
  // the user behind its own prefix.
  const std::tuple<const char*, const char*> invalid[] = {
      {R"({"notes":"x"})", "missing field `version`"},
      {R"({"version":"1","version":"2"})", "duplicate field `version`"},
      {R"({"version":1})", "invalid type: integer `1`, expected a string"},
      {R"({"version":"1","platforms":{"windows":{"sha256":"s"}}})", "missing field `url`"},
      {R"({"version":"1","platforms":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":"1","installer_size":-1})", "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [body, reason] : invalid) {
    auto manifest = read_app_update_manifest(body);
    ASSERT_FALSE(manifest) << body;
    EXPECT_EQ(manifest.error(), reason) << body;
  }
  // Only the refusal is checked here; the text of a syntax error is left open.
  EXPECT_FALSE(read_app_update_manifest("not json"));
}

TEST(InstallScript, QuotingHeaderAndLaunchCommand) {
  EXPECT_EQ(ps_quote("C:\\Users\\O'Brien\\a.exe"), "'C:\\Users\\O''Brien\\a.exe'");
  // PowerShell lets curly single quotes end a single-quoted literal just as "'" does, so each of
  // them is doubled with its own kind.
  EXPECT_EQ(ps_quote("a\u2019b\u201bc"), "'a\u2019\u2019b\u201b\u201bc'");
  // Curly double quotes cannot end a single-quoted literal and stay as they are.
  EXPECT_EQ(ps_quote("\u201cdouble\u201d"), "'\u201cdouble\u201d'");
  EXPECT_EQ(ps_quote(""), "''");

  const std::string script = install_helper_script("C:\\it's\\setup.exe", "abc", 42, "C:\\p\\DeziZovav.exe");
  // The script opens with its inputs as variables. The path with an apostrophe shows that values
  // pass through the quoting, and the process id stands as a bare number.
  EXPECT_TRUE(script.starts_with("\n$ErrorActionPreference = 'Stop'\n$installerPath = 'C:\\it''s\\setup.exe'\n"
                                 "$installerSha256 = 'abc'\n$currentPid = 42\n$currentExe = 'C:\\p\\DeziZovav.exe'\n"
                                 "$productName = 'DeziZovav'\n"))
      << script.substr(0, 300);
  EXPECT_NE(script.find("throw 'installer digest mismatch'"), std::string::npos);
  // The digest check stands before the wait for the running application, so a wrong installer
  // stops the script before that wait.
  EXPECT_LT(script.find("installer digest mismatch"), script.find("waiting current DeziZovav process to exit"));
  // HKCU: belongs to the account that runs the script, and an elevated script can run under
  // another account than the user's.
  EXPECT_EQ(script.find("HKCU:"), std::string::npos);
  // The pattern takes /S only as a whole argument: it matches in "setup.exe /S" but not in
  // "setup.exe /SD".
  EXPECT_NE(script.find("'(^|\\s)/S(\\s|$)'"), std::string::npos);
  // The script deletes itself through its own path, and a failure to do so is ignored.
  EXPECT_NE(script.find("Remove-Item -LiteralPath $PSCommandPath -Force -ErrorAction SilentlyContinue"), std::string::npos);

  // Two layers of quoting: the path is a single-quoted literal in $helper, then stands between
  // double quotes in the argument list, so that a path with spaces stays one argument of -File.
  EXPECT_EQ(install_launch_command("C:\\T\\dezizovav-app-update-1.ps1"),
            "$helper = 'C:\\T\\dezizovav-app-update-1.ps1'; Start-Process -FilePath 'powershell.exe' -ArgumentList "
            "('-NoProfile -ExecutionPolicy Bypass -File \"' + $helper + '\"') -Verb RunAs -WindowStyle Hidden");
  EXPECT_EQ(install_script_name(7), "dezizovav-app-update-7.ps1");
  // The query is cut off and the name is not percent-decoded: '%' becomes '_' and the "20" after
  // it stays.
  EXPECT_EQ(installer_file_name("https://h/dl/Setup%201.exe?sig=1"), "Setup_201.exe");
  EXPECT_EQ(installer_file_name("https://h/dl/"), "RQ52_Tools_Setup.exe");
  EXPECT_EQ(installer_file_name("https://h/dl/?x=1"), "RQ52_Tools_Setup.exe");
  // ".." as a file name would lead out of the cache folder, so the default name replaces it, as it
  // does an empty name.
  EXPECT_EQ(installer_file_name("https://h/dl/.."), "RQ52_Tools_Setup.exe");
  // Four characters, two Chinese ones, a space and '#', give four underscores: one for each
  // character, not for each UTF-8 byte. The '#' does not cut the name off.
  EXPECT_EQ(installer_file_name("https://h/dl/安装 #1.exe"), "____1.exe");
}

// One test site serves the whole suite, while routes and the temporary folder are renewed for each
// test. TMPDIR points at that folder, so the installer cache and the install script end up inside
// it and go with it in TearDown.
class AppUpdateOnline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    // The suite owns the site through this raw pointer from here until TearDownTestSuite deletes
    // it.
    site_ = fakes::TestSite::start("app_update", error).release();
    ASSERT_NE(site_, nullptr) << error;
  }
  static void TearDownTestSuite() { delete site_; }
  void SetUp() override {
    // Routes set by an earlier test must not answer in this one.
    site_->routes.clear();
    // A temporary folder with an apostrophe in its path, so the script's quoting shows.
    temp_ = scratch::new_dir("it's_app_update");
    // Copied before setenv replaces it; nullopt remembers that the variable was not set, so that
    // TearDown unsets it instead of leaving it empty.
    old_tmp_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    ::setenv("TMPDIR", temp_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmp_) ::setenv("TMPDIR", old_tmp_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    fs::remove_all(temp_);
  }
  // The product's settings with two changes: the default manifest address leads to the test site,
  // and the site's own certificate authority is accepted.
  static config::SiteSettings settings() {
    config::SiteSettings s = config::product_site_settings();
    s.global_download_origin = site_->origin();
    s.ca_file = site_->certs.ca_pem;
    return s;
  }
  // The download runs in a helper process, which needs the test authority as well as the program
  // to start.
  static downloads::DownloaderSetup setup() {
    downloads::DownloaderSetup s;
    s.program = DZ_PROGRAM;
    s.ca_file = site_->certs.ca_pem;
    return s;
  }
  // Spelled out instead of built from kInstallerCacheFolder, so a changed folder name shows up in
  // the tests.
  fs::path cache() const { return temp_ / "DeziZovav" / "app-installers"; }

  static inline fakes::TestSite* site_ = nullptr;
  fs::path temp_;
  std::optional<std::string> old_tmp_;
};


TEST_F(AppUpdateOnline, CheckUsesTheDefaultAddressAndAnswersTheTexts) {
  // The site puts its own address in place of "{origin}", as the expected installerUrl below
  // shows.
  site_->routes.set(std::string(kAppManifestPath),
                    fakes::body_route(R"({"version":"v0.2.0","notes":"new","installer_url":"{origin}/dl/Setup.exe"})"));
  site_->routes.set("/bad.json", fakes::body_route(R"({"version":"1","version":"2"})"));
  // The first address is https and only the redirect leads to plain http, so the rule has to hold
  // for the target of a redirect too.
  fakes::Route to_http = fakes::body_route("", 302, "Found");
  to_http.headers = {{"Location", "http://127.0.0.1:9/m.json?sig=1"}};
  site_->routes.set("/to-http", to_http);
  fakes::Route slow = fakes::body_route("{}");
  // Far longer than the 300 ms time-out used for this route.
  slow.stall_ms = 5000;
  site_->routes.set("/slow", slow);

  // No address, an empty one and one of spaces all lead to the default address.
  for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>("   ")}) {
    auto info = check_app_update(blank, settings());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->source, site_->origin() + std::string(kAppManifestPath));
    EXPECT_TRUE(info->updateAvailable);
    EXPECT_EQ(info->latestVersion, "v0.2.0");
    EXPECT_EQ(info->installerUrl, site_->origin() + "/dl/Setup.exe");
    EXPECT_EQ(to_json(*info).begin().key(), "currentVersion");
  }

  Timings quick;
  quick.check_timeout = 300ms;
  // Addresses appear in the texts without their query: neither "token=1" nor "sig=1" may show. The
  // plain http address is refused for its scheme, whatever would answer at that port.
  const std::tuple<std::string, std::string> failures[] = {
      {site_->url("/missing.json"), "更新服务器返回错误：404 Not Found"},
      {site_->url("/bad.json"), "更新清单解析失败：error decoding response body: duplicate field `version`"},
      {"http://127.0.0.1:9/m.json?token=1", "更新地址必须使用 https：http://127.0.0.1:9/m.json"},
      {site_->url("/to-http"), "更新地址必须使用 https：http://127.0.0.1:9/m.json"},
      {site_->url("/slow"), "无法连接更新服务器，请检查网络后重试"},
  };
  for (const auto& [url, text] : failures) {
    // Only the stalled answer gets the short time-out.
    auto info = check_app_update(url, settings(), url.ends_with("/slow") ? quick : Timings{});
    ASSERT_FALSE(info) << url;
    EXPECT_EQ(info.error(), text);
  }

  // An answer arrived but its body broke off or was still coming at the
  // time-out: the status decides first, then the body cannot be decoded.
  const std::string manifest = R"({"version":"9.9.9","notes":"a body long enough to be cut"})";
  fakes::Route cut = fakes::body_route(manifest);
  cut.short_by = 10;
  site_->routes.set("/cut.json", cut);
  fakes::Route stalled = fakes::body_route(manifest);
  // The body stops after its first bytes, so the time-out strikes while it is being read and not
  // while waiting for the head.
  stalled.stall_after = 5;
  site_->routes.set("/stalled.json", stalled);
  fakes::Route cut_refusal = fakes::body_route(manifest, 503, "Busy");
  cut_refusal.short_by = 10;
  site_->routes.set("/cut-503.json", cut_refusal);
  Timings bounded;
  bounded.check_timeout = 3s;  // the head goes out at once; only the body stalls
  for (const char* path : {"/cut.json", "/stalled.json"}) {
    auto info = check_app_update(site_->url(path), settings(), bounded);
    ASSERT_FALSE(info) << path;
    // Only the beginning is compared; the reason after the address is left open.
    EXPECT_TRUE(info.error().starts_with("更新清单解析失败：error decoding response body: error reading response body for url (" +
                                         site_->url(path) + "): "))
        << info.error();
  }
  // The status wins over the cut body, and the reason is the standard phrase for 503, not the
  // "Busy" that the site sent.
  EXPECT_EQ(check_app_update(site_->url("/cut-503.json"), settings()).error(),
            "更新服务器返回错误：503 Service Unavailable");
}

TEST_F(AppUpdateOnline, DownloadVerifiesReusesAndReportsEvents) {
  const std::string bytes = "installer-bytes";
  // The stream is a temporary that closes at the end of its statement, so the bytes are in the
  // file before it is hashed.
  const std::string digest = downloads::sha256_file([&] {
    const fs::path f = temp_ / "probe";
    std::ofstream(f) << bytes;
    return f;
  }()).value();
  site_->routes.set("/dl/Setup.exe", fakes::body_route(bytes));
  // The query belongs neither to the route nor to the cached name, which is plain Setup.exe.
  const std::string url = site_->url("/dl/Setup.exe?sig=1");

  RecordingSink fresh;
  auto first = download_app_installer(url, digest, std::nullopt, "r1", &fresh, setup());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->path, (cache() / "Setup.exe").string());
  EXPECT_EQ(first->sizeBytes, bytes.size());
  auto steps = fresh.steps();
  // The number of progress events in between depends on how the bytes arrive, so only the first
  // two and the last two are compared.
  ASSERT_GE(steps.size(), 5u);
  EXPECT_EQ(steps[0], "downloading 0 正在下载安装包");
  EXPECT_EQ(steps[1], "downloading 0 正在下载安装包");
  EXPECT_EQ(steps[steps.size() - 2], "verifying 96 正在校验安装包");
  EXPECT_EQ(steps.back(), "verifying 100 安装包校验完成");
  EXPECT_EQ(fresh.events[0].first, "app-installer-progress");
  EXPECT_EQ(fresh.events.back().second["totalBytes"], bytes.size());
  for (const auto& [name, e] : fresh.events) EXPECT_EQ(e["requestId"], "r1");

  // Cached and intact: checked only, in upper case too.
  RecordingSink cached;
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto again = download_app_installer(url, upper, std::nullopt, "r2", &cached, setup());
  ASSERT_TRUE(again) << again.error();
  // Exactly two events and no "downloading": the cached file was hashed and accepted.
  EXPECT_EQ(cached.steps(), (std::vector<std::string>{"verifying 96 正在校验已下载安装包", "verifying 100 安装包校验完成"}));
  // Still the one request of the first download.
  EXPECT_EQ(site_->routes.hits("/dl/Setup.exe"), 1);

  // Cached but altered: downloaded again without a failure event.
  std::ofstream(cache() / "Setup.exe") << "tampered";
  RecordingSink redo;
  ASSERT_TRUE(download_app_installer(url, digest, std::nullopt, "r3", &redo, setup()));
  EXPECT_EQ(redo.steps().front(), "verifying 96 正在校验已下载安装包");
  EXPECT_EQ(redo.steps()[2], "downloading 0 正在下载安装包");
  EXPECT_EQ(site_->routes.hits("/dl/Setup.exe"), 2);

  // No expected digest: never accepted, and the file is gone.
  fs::remove(cache() / "Setup.exe");
  RecordingSink unchecked;
  auto no_digest = download_app_installer(url, std::nullopt, std::nullopt, "r4", &unchecked, setup());
  ASSERT_FALSE(no_digest);
  EXPECT_EQ(no_digest.error(), "安装包校验失败，请重新下载或联系售后");
  // The percent of the verifying step: the body had arrived in full and failed only for want of a
  // digest to compare with.
  EXPECT_EQ(unchecked.steps().back(), "failed 96 安装包校验失败");
  EXPECT_FALSE(fs::exists(cache() / "Setup.exe"));

  // A failed download, and no events without a request id.
  RecordingSink failed;
  auto missing = download_app_installer(site_->url("/dl/none.exe"), digest, std::nullopt, "r5", &failed, setup());
  // The text comes from the download helper and is passed on without a prefix.
  EXPECT_EQ(missing.error(), "native downloader failed: server answered 404 Not Found");
  EXPECT_EQ(failed.steps().back(), "failed 0 安装包下载失败");
  RecordingSink silent;
  // An empty id counts as none. The cached file is gone by now, so this call downloads and the
  // next one finds the file in the cache: both ways stay silent.
  ASSERT_TRUE(download_app_installer(url, digest, std::nullopt, "", &silent, setup()));
  ASSERT_TRUE(download_app_installer(url, digest, std::nullopt, std::nullopt, &silent, setup()));
  EXPECT_TRUE(silent.events.empty());
}

// A second download of one installer waits for the first only so long, then
// answers; the first goes on to its end.
TEST_F(AppUpdateOnline, SecondDownloadOfOneInstallerAnswersWithinItsWait) {
  const std::string bytes(200000, 'i');
  const fs::path probe = temp_ / "probe.bin";
  std::ofstream(probe) << bytes;
  const std::string digest = downloads::sha256_file(probe).value();
  site_->routes.set("/dl/Setup.exe", fakes::body_route(bytes));
  const std::string url = site_->url("/dl/Setup.exe");
  fakes::HeldDownload first_sink;
  // Needs std::launch::async: a deferred call would not start before get(), and the wait below
  // would time out.
  auto first = std::async(std::launch::async,
                          [&] { return download_app_installer(url, digest, std::nullopt, "one", &first_sink, setup()); });
  // The second call may start only once the first is under way; otherwise it could become the
  // first itself.
  ASSERT_EQ(first_sink.flowing.get_future().wait_for(30s), std::future_status::ready);
  downloads::DownloaderSetup impatient = setup();
  // Shortened so that the second call gives up while the first is still held.
  impatient.timings.second_download_wait = 200ms;
  RecordingSink second_sink;
  EXPECT_EQ(download_app_installer(url, digest, std::nullopt, "two", &second_sink, impatient).error(),
            "安装包正在下载中，请等待当前下载完成后重试");
  // The refused call reports nothing, not even a failure; the message is its whole answer.
  EXPECT_TRUE(second_sink.events.empty());
  // Must come before get(), since the first download is held until then.
  first_sink.release.set_value();
  auto done = first.get();
  ASSERT_TRUE(done) << done.error();
  // Being held and having a rival did not harm the first download's content.
  EXPECT_EQ(done->sha256, digest);
}

TEST_F(AppUpdateOnline, InstallAndOpenTakeOnlyTheVerifiedInstaller) {
  const std::string bytes = "verified installer";
  const fs::path probe = temp_ / "probe.bin";
  std::ofstream(probe) << bytes;
  const std::string digest = downloads::sha256_file(probe).value();
  site_->routes.set("/dl/Good.exe", fakes::body_route(bytes));
  // This download is also what makes the installer acceptable below: install and open take a path
  // only after this process has verified it.
  auto downloaded = download_app_installer(site_->url("/dl/Good.exe"), digest, std::nullopt, std::nullopt, nullptr, setup());
  ASSERT_TRUE(downloaded) << downloaded.error();

  bool exit_requested = false;
  auto request_exit = [&](int) { exit_requested = true; };
  EXPECT_EQ(install_app_update((temp_ / "none.exe").string(), request_exit).error(), "安装包不存在，请重新下载安装");
  // The probe holds the very bytes of the installer but was never verified under its own path, so
  // matching content alone is not enough.
  EXPECT_EQ(install_app_update(probe.string(), request_exit).error(), "安装包校验失败，请重新下载或联系售后");
  auto refused = install_app_update(downloaded->path, request_exit);
  ASSERT_FALSE(refused);
  // The verified installer passes the checks and fails only at the launch, which this platform
  // does not offer. The application must then keep running, so no exit is requested.
  EXPECT_EQ(refused.error(), "启动安装助手失败：elevated install is not available on this platform");
  EXPECT_FALSE(exit_requested);
  // The script stays, with the paths quoted.
  std::vector<fs::path> scripts;
  for (const auto& entry : fs::directory_iterator(temp_)) {
    if (entry.path().filename().string().starts_with("dezizovav-app-update-")) scripts.push_back(entry.path());
  }
  // Just one: the two calls refused before it wrote no script.
  ASSERT_EQ(scripts.size(), 1u);
  std::ifstream in(scripts[0]);
  const std::string script((std::istreambuf_iterator<char>(in)), {});
  std::string quoted = downloaded->path;
  // Doubles each apostrophe as the script does. "it's" has one at 2; after the insert the search
  // goes on at 4, past both, since a search from 3 would find the second one again and never end.
  for (size_t at = quoted.find('\''); at != std::string::npos; at = quoted.find('\'', at + 2)) quoted.insert(at, "'");
  EXPECT_NE(script.find("$installerPath = '" + quoted + "'\n"), std::string::npos) << script.substr(0, 400);
  EXPECT_NE(script.find("$installerSha256 = '" + digest + "'\n"), std::string::npos);

  RecordingLauncher launcher;
  // Opening has its own text for a missing file, shorter than the one for installing.
  EXPECT_EQ(open_app_installer((temp_ / "none.exe").string(), launcher).error(), "安装包不存在，请重新下载");
  EXPECT_EQ(open_app_installer(probe.string(), launcher).error(), "安装包校验失败，请重新下载或联系售后");
  ASSERT_TRUE(open_app_installer(downloaded->path, launcher));
  // One command with the path as its only argument; the two refused calls started nothing.
  EXPECT_EQ(launcher.spawned, (std::vector<std::vector<std::string>>{{downloaded->path}}));
  // Changed after its check: refused.
  std::ofstream(downloaded->path, std::ios::app) << "x";
  // The file is hashed again at each use, so one appended byte is enough to have it refused
  // although its path was verified before.
  EXPECT_EQ(open_app_installer(downloaded->path, launcher).error(), "安装包校验失败，请重新下载或联系售后");
}

// The code starts at -1, so 0 proves that the callback ran, and that it ran before
// exit_after_install returned.
TEST(ExitAfterInstall, AsksTheApplicationToEndWithZero) {
  int code = -1;
  exit_after_install([&](int c) { code = c; }, 1ms);
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace dz::app_update
