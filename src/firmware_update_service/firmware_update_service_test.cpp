// The firmware check over two loopback download sites (global and China), and
// the download through the built program as the download helper.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fstream>
#include <future>
#include <mutex>

#include "downloads/downloader.hpp"
#include "downloads/file_digest.hpp"
#include "downloads/partial_files.hpp"
#include "fakes/held_download.hpp"
#include "fakes/test_site.hpp"
#include "firmware_update_service/firmware_update_service.hpp"
#include "support/scratch/scratch_dir.hpp"

namespace dz::firmware_update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The two-character digest cannot agree with a real SHA-256 text of 64 characters, so a test that
// expects a download to succeed must set sha256 itself. The size stays absent until a test fills
// it in.
FirmwarePackageEntry offer(std::string target, std::string version, std::string url) {
  FirmwarePackageEntry e;
  e.target = std::move(target);
  e.version = std::move(version);
  e.url = std::move(url);
  e.sha256 = "00";
  return e;
}

// Fixed origins let the address rules be tested with literal strings and without a server.
config::SiteSettings fixed_sites() {
  config::SiteSettings s = config::product_site_settings();
  s.global_download_origin = "https://g.example";
  s.china_download_origin = "https://c.example";
  return s;
}

// The odd rows follow from unreadable pieces counting as 0: "1.2-beta" becomes 1.0, "1 .2" becomes
// 0.2, and 4294967296 is one more than uint32_t can hold. "2.0" against "10" shows that the first
// differing number decides, 2 being less than 10, where a text comparison would say the opposite.
TEST(FirmwareVersions, CompareTable) {
  const std::tuple<const char*, const char*, Order> cases[] = {
      {"1.10", "1.9", Order::Greater}, {"1.2-beta", "1.0", Order::Equal}, {"1.+3", "1.3", Order::Equal},
      {"vV2", "2", Order::Equal},      {"v1.2", "1.2.0", Order::Equal},   {"", "0", Order::Equal},
      {"1..2", "1.0.2", Order::Equal}, {"1.4294967296", "1.0", Order::Equal}, {"1 .2", "0.2", Order::Equal},
      {"2.0", "10", Order::Less},
  };
  for (const auto& [a, b, order] : cases) EXPECT_EQ(compare_versions(a, b), order) << a << " vs " << b;
}

// Covers the entry reader first and then the two document shapes. The expected error texts are
// compared in full, so a change of wording in the JSON readers fails here as well.
TEST(FirmwareManifest, EntriesAndDocuments) {
  auto entry = read_firmware_package_entry(Json::parse(
      R"({"target":"rx","version":"1.0","url":"u","sha256":"AB","size":null,"release_notes":"n","extra":1})"));
  ASSERT_TRUE(entry) << entry.error();
  // Comparing the compact text pins the key order along with the values. The unknown "extra" is
  // gone, and the optional keys that were absent appear as null.
  EXPECT_EQ(to_compact(to_json(*entry)),
            R"({"target":"rx","version":"1.0","url":"u","sha256":"AB","size":null,"release_notes":"n","hardware_range":null,"mandatory":null})");

  // Rows with one defect apiece, so that the expected message can come from that defect alone.
  const std::tuple<const char*, const char*> invalid[] = {
      {R"({"target":"rx","version":"1","url":"u"})", "missing field `sha256`"},
      {R"({"target":"rx","version":"1","url":"u","sha256":"s","size":"10"})", "invalid type: string \"10\", expected u64"},
      {R"({"target":"rx","version":"1","url":"u","sha256":"s","size":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"target":"rx","version":"1","url":"u","sha256":"s","size":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"target":"rx","version":"1","url":"u","sha256":"s","mandatory":"yes"})", "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& [body, reason] : invalid) {
    auto bad = read_firmware_package_entry(Json::parse(body));
    ASSERT_FALSE(bad) << body;
    EXPECT_EQ(bad.error(), reason) << body;
  }

  const std::string good = R"({"target":"rx","version":"1","url":"u","sha256":"s"})";
  // The unknown key "other" is ignored, and two identical entries both stay in the list, since
  // reading removes no duplicates.
  EXPECT_EQ(read_firmware_manifest(R"({"packages":[)" + good + "," + good + R"(],"other":1})").value().size(), 2u);
  EXPECT_EQ(read_firmware_manifest("[" + good + "]").value().size(), 1u);
  EXPECT_EQ(read_firmware_manifest("[]").value().size(), 0u);
  // Four refusals: an object without "packages", a list in which one entry is incomplete, a bare
  // number, and an object that repeats a key. The last would be an acceptable empty list if the
  // strict parse let the repetition pass.
  for (const std::string& body : {std::string(R"({"items":[]})"), "[" + good + R"(,{"target":"rx"}])", std::string("7"),
                                 std::string(R"({"packages":[],"packages":[]})")}) {
    EXPECT_FALSE(read_firmware_manifest(body)) << body;
  }
}

// Covers the pure rules without a network: which manifests are read, how a download address is
// ranked, how offers are filtered and ordered, and how the cache file is named.
TEST(FirmwareCheckRules, CandidatesOrderAndFilter) {
  const auto sites = fixed_sites();
  const std::string global = "https://g.example/downloads/rq52-tools/firmware/version.json";
  const std::string china = "https://c.example/downloads/rq52-tools/firmware/version.json";
  EXPECT_EQ(firmware_manifest_candidates(std::nullopt, sites), (std::vector<std::string>{global, china}));
  // A blank source address, the ideographic space U+3000 included, counts as none given.
  EXPECT_EQ(firmware_manifest_candidates(" \u3000", sites), (std::vector<std::string>{global, china}));
  // A known manifest address is recognised in spite of capitals, surrounding blanks and trailing
  // slashes. Its site then moves to the front, and the other one stays as the second candidate.
  EXPECT_EQ(firmware_manifest_candidates("  HTTPS://C.EXAMPLE/downloads/RQ52-tools/firmware/version.json// ", sites),
            (std::vector<std::string>{china, global}));
  // A foreign address stands alone. The blanks around it go, but its capitals and its trailing
  // slash stay.
  EXPECT_EQ(firmware_manifest_candidates(" https://Mine.example/fw.json/ ", sites),
            (std::vector<std::string>{"https://Mine.example/fw.json/"}));

  EXPECT_EQ(download_site_rank("https://c.example/fw.bin", sites), 0);
  EXPECT_EQ(download_site_rank("https://g.example/fw.bin", sites), 1);
  // The rank compares bytes, so the capital G makes this an unknown site.
  EXPECT_EQ(download_site_rank("https://G.example/fw.bin", sites), 2);
  EXPECT_EQ(download_site_rank("https://g.example.evil/fw.bin", sites), 2);

  // "v1.2", "1.2.0" and "1.2" are one version written three ways, and "rx", "Rx" and "RX" are one
  // target. Filtering drops the tx offer although it has the highest version.
  std::vector<FirmwarePackageEntry> offers = {
      offer("rx", "v1.2", "https://g.example/a"), offer("Rx", "1.2.0", "https://c.example/b"),
      offer("tx", "9.0", "https://c.example/t"),  offer("RX", "1.1", "https://c.example/c"),
      offer("rx", "1.2", "https://c.example/d"),
  };
  auto kept = filter_target_offers(offers, "rx");
  ASSERT_EQ(kept.size(), 4u);
  firmware_offer_order(kept, sites);
  EXPECT_EQ(kept[0].url, "https://c.example/b");  // equal versions: China first, then arrival
  EXPECT_EQ(kept[1].url, "https://c.example/d");
  EXPECT_EQ(kept[2].url, "https://g.example/a");
  // Last in spite of its China address, because 1.1 is the older version.
  EXPECT_EQ(kept[3].url, "https://c.example/c");

  // The rows cover a query after the name, a missing extension, backslashes within the last
  // segment, a leading dot and a trailing dot. "box" gets ufw and "BOX" gets bin, because the
  // default compares the target exactly.
  const std::tuple<const char*, const char*, const char*> names[] = {
      {"https://h/fw/RX_V2.BIN?sig=1", "rx", "rq52_rx_v2.0.BIN"},
      {"https://h/fw/case", "box", "rq52_box_v2.0.ufw"},
      {"https://h/fw/case", "BOX", "rq52_BOX_v2.0.bin"},
      {"https://h/fw/dir\\sub\\x.hex", "rx", "rq52_rx_v2.0.hex"},
      {"https://h/fw/.hidden", "tx", "rq52_tx_v2.0.bin"},
      {"https://h/fw/ends.", "tx", "rq52_tx_v2.0."},
  };
  for (const auto& [url, target, name] : names) {
    EXPECT_EQ(firmware_cache_file_name(offer(target, "2.0", url)), name) << url;
  }
  // Separators and colons become underscores while dots stay, so the target "..\r/x:" ends up
  // inside a single file name and cannot lead out of the cache folder.
  EXPECT_EQ(firmware_cache_file_name(offer("..\\r/x:", "1/2\\3:4", "https://h/f.bin")), "rq52_.._r_x__v1_2_3_4.bin");
}

// Keeps the payloads in order of arrival and checks the event name on the way. The mutex covers
// emit and steps; the tests read events directly after the download has returned.
struct RecordingSink final : EventSink {
  std::mutex mutex;
  std::vector<Json> events;
  void emit(std::string_view name, const Json& payload) override {
    EXPECT_EQ(name, "firmware-upgrade-progress");
    std::lock_guard lock(mutex);
    events.push_back(payload);
  }
  // Reduces an event to phase, percent and message. Byte counts are left out, so a test that cares
  // about them looks at events itself.
  std::vector<std::string> steps() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) {
      out.push_back(fmt::format("{} {} {}", e["phase"].get<std::string>(), e["percent"].get<int>(),
                                e["message"].get<std::string>()));
    }
    return out;
  }
};

// Runs two TLS sites for the whole suite, while routes and cache folder are renewed for each test.
// Tests register bodies on the sites, then call the service with sites() for checks or setup() for
// downloads.
class FirmwareOnline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    // The suite takes over the raw pointer here and deletes it in TearDownTestSuite.
    global_ = fakes::TestSite::start("firmware_update", error).release();
    ASSERT_NE(global_, nullptr) << error;
    // The China server uses the global site's certificate, so one CA file is enough for both. Its
    // handler looks up china_routes_ when a request arrives, so the routes may be created after
    // the server starts, but they must exist before the first request.
    auto china = fakes::FakeServer::start(fakes::TlsFiles{global_->certs.cert_pem, global_->certs.key_pem},
                                          [](const fakes::FakeRequest& r, fakes::FakeConnection& c) { china_routes_->handle(r, c); });
    ASSERT_TRUE(china) << china.error();
    china_routes_ = new fakes::DownloadSite;
    china_ = china->release();
  }
  // The server goes before the routes, because its handler uses them.
  static void TearDownTestSuite() {
    delete china_;
    delete china_routes_;
    delete global_;
  }
  // Routes left from an earlier test would change what the sites answer, and a cache left from one
  // could satisfy a download that is meant to reach the server. TMPDIR therefore points at a new
  // folder.
  void SetUp() override {
    global_->routes.clear();
    china_routes_->clear();
    temp_ = scratch::new_dir("firmware_cache");
    // Copied into a string because the pointer from getenv may no longer be valid after setenv.
    old_tmp_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    ::setenv("TMPDIR", temp_.c_str(), 1);
  }
  // An unset TMPDIR must be unset again: setting it to an empty string would not restore the old
  // state.
  void TearDown() override {
    if (old_tmp_) ::setenv("TMPDIR", old_tmp_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    fs::remove_all(temp_);
  }
  // Starts from the product settings and replaces the two origins and the CA file, since the
  // loopback sites present a certificate from the test's own CA.
  static config::SiteSettings sites() {
    config::SiteSettings s = config::product_site_settings();
    s.global_download_origin = global_->origin();
    s.china_download_origin = china_->origin();
    s.ca_file = global_->certs.ca_pem;
    return s;
  }
  static std::string manifest(const std::string& origin) { return origin + std::string(kFirmwareManifestPath); }
  // Downloads run in a helper process, so the program to start and the CA it has to accept are
  // named here.
  static downloads::DownloaderSetup setup() {
    downloads::DownloaderSetup s;
    s.program = DZ_PROGRAM;
    s.ca_file = global_->certs.ca_pem;
    return s;
  }
  // Uses the service's own file hash, so these tests check how digests are compared and not the
  // hash itself. The temporary stream closes at the end of its statement, which writes the bytes
  // out before they are hashed.
  static std::string sha256_of(const std::string& bytes) {
    const fs::path dir = scratch::new_dir("digest");
    std::ofstream(dir / "f") << bytes;
    std::string digest = downloads::sha256_file(dir / "f").value();
    fs::remove_all(dir);
    return digest;
  }
  // Where the service is expected to put its files under TMPDIR. The tests look here directly, so
  // the path must keep step with the cache folder rules.
  fs::path cache() const { return temp_ / "DeziZovav" / "firmware"; }

  static inline fakes::TestSite* global_ = nullptr;
  static inline fakes::FakeServer* china_ = nullptr;
  static inline fakes::DownloadSite* china_routes_ = nullptr;
  fs::path temp_;
  std::optional<std::string> old_tmp_;
};

TEST_F(FirmwareOnline, CheckGathersBothSitesAndCreditsTheOffersSite) {
  const std::string path(kFirmwareManifestPath);
  // The server replaces {origin} with its own address, as the package URL checked below shows. The
  // rx entry has empty release notes on purpose, while the tx entry has none.
  china_routes_->set(path, fakes::body_route(
      R"({"packages":[{"target":"rx","version":"1.2.0","url":"{origin}/fw/rx.bin","sha256":"aa","release_notes":""},
                      {"target":"tx","version":"3.0","url":"{origin}/fw/tx.bin","sha256":"bb"}]})"));
  // The global site answers 404: not reported, the China entries decide.
  auto info = check_firmware_update(std::nullopt, "RX", "1.1", sites());
  ASSERT_TRUE(info) << info.error();
  // The caller asked for "RX" and gets "rx".
  EXPECT_EQ(info->target, "rx");
  EXPECT_EQ(info->latestVersion, "1.2.0");
  EXPECT_TRUE(info->updateAvailable);
  // Notes that are present but empty stay empty; the default text is for notes that are absent.
  EXPECT_EQ(info->releaseNotes, "");
  EXPECT_EQ(info->source, manifest(china_->origin()));
  EXPECT_EQ(info->package->url, china_->origin() + "/fw/rx.bin");
  const Json json = to_json(*info);
  EXPECT_EQ(json.begin().key(), "target");
  EXPECT_EQ(json["package"].size(), 8u);

  // An offer of the same version on the global site loses to the China one;
  // an offer on neither site is credited to the first manifest read.
  global_->routes.set(path, fakes::body_route(
      R"([{"target":"rx","version":"v1.2","url":"{origin}/fw/rx.bin","sha256":"cc"},
          {"target":"box","version":"5","url":"https://elsewhere.example/box.ufw","sha256":"dd"}])"));
  info = check_firmware_update(std::nullopt, "rx", std::nullopt, sites());
  ASSERT_TRUE(info);
  // Digest "aa" identifies the China entry. The global one, "cc", was read first, but 1.2 equals
  // 1.2.0 and the site rank decides.
  EXPECT_EQ(info->package->sha256, "aa");
  EXPECT_FALSE(info->updateAvailable);  // no current version
  // An empty current version differs from an absent one: it compares as 0, so version 5 is an
  // update, whereas without a version no update is claimed.
  info = check_firmware_update(std::nullopt, "box", "", sites());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->source, manifest(global_->origin()));
  EXPECT_TRUE(info->updateAvailable);  // an empty current version counts as 0
  EXPECT_EQ(info->releaseNotes, "暂无更新说明");
  // No offer for the target is a success with empty fields, not an error, as long as the manifests
  // hold some offers.
  info = check_firmware_update(std::nullopt, "usb", "1", sites());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->latestVersion, std::nullopt);
  EXPECT_EQ(info->package, std::nullopt);
  EXPECT_EQ(to_json(*info)["package"], nullptr);
}

// Goes through the ways in which no offer can be had: missing manifests, empty ones, malformed
// ones, a broken transfer and unusable addresses. Failures per address are joined in reading
// order, global before China.
TEST_F(FirmwareOnline, CheckFailuresAreJoinedInCandidateOrder) {
  const std::string path(kFirmwareManifestPath);
  auto both_missing = check_firmware_update(std::nullopt, "rx", "1", sites());
  ASSERT_FALSE(both_missing);
  EXPECT_EQ(both_missing.error(), manifest(global_->origin()) + ": 固件更新服务器返回错误：404 Not Found；" +
                                      manifest(china_->origin()) + ": 固件更新服务器返回错误：404 Not Found");

  global_->routes.set(path, fakes::body_route("[]"));
  china_routes_->set(path, fakes::body_route(R"({"packages":[]})"));
  // Both manifests read well but hold no offers, so there is no failure per address to quote and
  // the general text is returned.
  EXPECT_EQ(check_firmware_update(std::nullopt, "rx", "1", sites()).error(), kUnreachable);

  global_->routes.set(path, fakes::body_route(R"({"items":[]})"));
  // This entry lacks sha256. The message is the same as for the wrong object shape, since the
  // manifest reader does not pass on the entry's own error.
  china_routes_->set(path, fakes::body_route(R"([{"target":"rx","version":"1","url":"u"}])"));
  EXPECT_EQ(check_firmware_update(std::nullopt, "rx", "1", sites()).error(),
            manifest(global_->origin()) +
                ": 固件更新清单解析失败：error decoding response body: data did not match any variant of untagged enum FirmwareManifest；" +
                manifest(china_->origin()) +
                ": 固件更新清单解析失败：error decoding response body: data did not match any variant of untagged enum FirmwareManifest");

  // A manifest whose body breaks off is a parse failure, not an unreachable site.
  fakes::Route cut = fakes::body_route(R"([{"target":"rx","version":"1","url":"u","sha256":"s"}])");
  // Makes the body end five bytes before its announced length.
  cut.short_by = 5;
  global_->routes.set(path, cut);
  china_routes_->set(path, fakes::body_route("[]"));
  const std::string cut_failure = check_firmware_update(std::nullopt, "rx", "1", sites()).error();
  // Compared by its beginning, because the text continues with the address and further detail.
  EXPECT_TRUE(cut_failure.starts_with(manifest(global_->origin()) +
                                      ": 固件更新清单解析失败：error decoding response body: error reading response body for url ("))
      << cut_failure;

  // Plain http is refused, and the query is left out of the quoted address in both places.
  EXPECT_EQ(check_firmware_update("http://127.0.0.1:9/fw.json?k=1", "rx", "1", sites()).error(),
            "http://127.0.0.1:9/fw.json: 固件更新地址必须使用 https：http://127.0.0.1:9/fw.json");
  EXPECT_EQ(check_firmware_update("not an address", "rx", "1", sites()).error(),
            "not an address: 无法连接固件更新服务器，请检查网络后重试");
  EXPECT_EQ(check_firmware_update("https://127.0.0.1:1/fw.json", "rx", "1", sites()).error(),
            "https://127.0.0.1:1/fw.json: 无法连接固件更新服务器，请检查网络后重试");
}

// Goes through the cache life of one offer: a fresh download, reuse, replacement of a damaged
// file, and then two refusals that must leave no file behind.
TEST_F(FirmwareOnline, DownloadChecksSizeAndDigestAndReusesTheCache) {
  const std::string bytes(150000, 'f');
  global_->routes.set("/fw/rx.bin", fakes::body_route(bytes));
  // The query belongs to the request, but must not show up in the cache file name checked below.
  FirmwarePackageEntry package = offer("rx", "2.0", global_->url("/fw/rx.bin?sig=1"));
  package.sha256 = sha256_of(bytes);
  // Capitals in the offer against the digest computed from the file exercise the comparison that
  // ignores case.
  for (auto& c : package.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  package.size = bytes.size();

  RecordingSink fresh;
  auto first = download_firmware_update(package, "dl-1", &fresh, setup());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->path, (cache() / "rq52_rx_v2.0.bin").string());
  EXPECT_EQ(first->sizeBytes, bytes.size());
  auto steps = fresh.steps();
  // The first event is sent before the downloader starts, and the second is the downloader's first
  // report. Both show 0 percent.
  EXPECT_EQ(steps.front(), "downloading 0 正在下载固件");
  EXPECT_EQ(steps[1], "downloading 0 正在下载固件");
  EXPECT_EQ(fresh.events[1]["totalBytes"], bytes.size());  // the offer's size before any line
  EXPECT_EQ(steps[steps.size() - 2], "verifying 96 正在校验固件");
  EXPECT_EQ(steps.back(), "verifying 100 固件校验完成");

  // The empty request id still receives events but registers nothing to cancel. The hit count
  // stays at 1, so the answer came from the cache.
  RecordingSink cached;
  ASSERT_TRUE(download_firmware_update(package, "", &cached, setup()));
  EXPECT_EQ(cached.steps(), (std::vector<std::string>{"verifying 96 正在校验已下载固件", "verifying 100 固件校验完成"}));
  EXPECT_EQ(cached.events[0]["requestId"], "");
  EXPECT_EQ(global_->routes.hits("/fw/rx.bin"), 1);

  // Wrong size in the cache: fetched again.
  std::ofstream(cache() / "rq52_rx_v2.0.bin") << "short";
  RecordingSink redo;
  ASSERT_TRUE(download_firmware_update(package, "dl-2", &redo, setup()));
  // Starts with "downloading" and not with a verifying step: 5 bytes against 150000 fails the size
  // comparison before any hashing.
  EXPECT_EQ(redo.steps().front(), "downloading 0 正在下载固件");
  EXPECT_EQ(global_->routes.hits("/fw/rx.bin"), 2);

  // The server sends one byte less than the offer says (its own length agrees).
  global_->routes.set("/fw/short.bin", fakes::body_route(bytes.substr(1)));
  // A copy with another version gets another cache file name, so the good file of 2.0 is neither
  // found nor touched.
  FirmwarePackageEntry short_one = package;
  short_one.url = global_->url("/fw/short.bin");
  short_one.version = "2.1";
  EXPECT_EQ(download_firmware_update(short_one, std::nullopt, nullptr, setup()).error(),
            "固件下载数据不完整：已下载 149999 字节，清单声明 150000 字节");
  EXPECT_FALSE(fs::exists(cache() / "rq52_rx_v2.1.bin"));

  FirmwarePackageEntry wrong_digest = package;
  wrong_digest.version = "2.2";
  wrong_digest.sha256 = std::string(64, '0');
  // Without a declared size the length cannot refuse the file, which leaves the digest comparison
  // as the check under test.
  wrong_digest.size.reset();
  EXPECT_EQ(download_firmware_update(wrong_digest, std::nullopt, nullptr, setup()).error(),
            "固件校验失败，请重新下载或联系售后");
  EXPECT_FALSE(fs::exists(cache() / "rq52_rx_v2.2.bin"));
}

TEST_F(FirmwareOnline, CancelStopsARunningDownloadAndLeavesNothing) {
  // An unknown id is an ordinary false and not an error.
  EXPECT_EQ(cancel_firmware_update("nobody"), false);
  fakes::Route trickle = fakes::body_route(std::string(200000, 't'));
  // 200000 bytes at 4000 per second take about 50 seconds, so the download is still running when
  // the cancel arrives.
  trickle.bytes_per_second = 4000;
  global_->routes.set("/fw/slow.bin", trickle);
  FirmwarePackageEntry package = offer("tx", "3.0", global_->url("/fw/slow.bin"));

  // Signals once when the first bytes have arrived. The opening event reports 0 bytes and does not
  // count, and payloads without a byte count are passed over. The told flag matters because a
  // second set_value on the same promise would throw.
  struct FirstBytes final : EventSink {
    std::promise<void> flowing;
    bool told = false;
    void emit(std::string_view, const Json& payload) override {
      if (!told && payload["transferredBytes"].is_number() && payload["transferredBytes"].get<uint64_t>() > 0) {
        told = true;
        flowing.set_value();
      }
    }
  } sink;
  // The download blocks its caller, so it needs a thread of its own while the test cancels from
  // this one.
  auto running = std::async(std::launch::async, [&] { return download_firmware_update(package, "cancel-me", &sink, setup()); });
  ASSERT_EQ(sink.flowing.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(cancel_firmware_update("cancel-me"), true);
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  auto outcome = running.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "download cancelled");
  // The entry is gone once the download has ended, so a second cancel finds nothing to stop.
  EXPECT_EQ(cancel_firmware_update("cancel-me"), false);
  // Covers the partial file as well as the finished one.
  EXPECT_TRUE(fs::is_empty(cache()));
}

// A second download of one offer waits for the first only so long, then
// answers; the first goes on to its end.
TEST_F(FirmwareOnline, SecondDownloadOfOneOfferAnswersWithinItsWait) {
  const std::string bytes(200000, 'f');
  global_->routes.set("/fw/tx.bin", fakes::body_route(bytes));
  FirmwarePackageEntry package = offer("tx", "4.0", global_->url("/fw/tx.bin"));
  package.sha256 = sha256_of(bytes);
  // The second call is made between flowing and release, while the first download still holds the
  // lock of the cache file.
  fakes::HeldDownload first_sink;
  auto first = std::async(std::launch::async, [&] { return download_firmware_update(package, "one", &first_sink, setup()); });
  ASSERT_EQ(first_sink.flowing.get_future().wait_for(30s), std::future_status::ready);
  downloads::DownloaderSetup impatient = setup();
  // Shortened so that the test need not sit through the normal wait. The first download keeps its
  // own setup.
  impatient.timings.second_download_wait = 200ms;
  EXPECT_EQ(download_firmware_update(package, "two", nullptr, impatient).error(),
            "固件正在下载中，请等待当前下载完成后重试");
  // Released after the second call has answered; the first must then finish normally, which shows
  // that the refused call did not disturb it.
  first_sink.release.set_value();
  auto done = first.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->sizeBytes, bytes.size());
}

// A download of the same file in another window holds its partial file (a
// lock the test takes stands for it): the second answers as one in this
// window does. A body that trickles just above the low-speed floor ends at
// the whole download's time bound. Neither leaves a file behind.
TEST_F(FirmwareOnline, AnotherWindowsDownloadAndTheTimeBoundAnswerInThePagesTexts) {
  global_->routes.set("/fw/rx.bin", fakes::body_route(std::string(1000, 'r')));
  FirmwarePackageEntry package = offer("rx", "5.0", global_->url("/fw/rx.bin"));
  // open with O_CREAT creates the file but not its folders, and no download has run yet to create
  // them.
  fs::create_directories(cache());
  const fs::path partial = downloads::partial_path(cache() / firmware_cache_file_name(package));
  {
    const int other = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    // flock belongs to the open file description, so this lock conflicts with another open of the
    // same file even within one process. LOCK_NB turns an unexpected holder into a failed
    // assertion where the test would otherwise hang.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    // The lock inside this process is free here, so the busy text comes from the downloader, which
    // was given it in the size limit.
    EXPECT_EQ(download_firmware_update(package, std::nullopt, nullptr, setup()).error(),
              "固件正在下载中，请等待当前下载完成后重试");
    EXPECT_TRUE(fs::exists(partial)) << "the other window's file is its own";
    ::close(other);
    // Removed by hand, as the check at the end expects an empty cache folder.
    fs::remove(partial);
  }

  // 1048576 bytes at 4000 per second would take about 262 seconds, far beyond the bound set below.
  fakes::Route trickle = fakes::body_route(std::string(1 << 20, 't'));
  trickle.bytes_per_second = 4000;
  // With no length from the server and no size in the offer, there is no total to measure the body
  // against, and the time bound is what ends it.
  trickle.no_length = true;
  global_->routes.set("/fw/trickle.bin", trickle);
  FirmwarePackageEntry slow = offer("tx", "5.0", global_->url("/fw/trickle.bin"));
  slow.size.reset();
  downloads::DownloaderSetup bounded = setup();
  // Three seconds are 3/60 of a minute, which is the 0.05 in the expected text.
  bounded.timings.bounds.firmware_time = 3s;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(download_firmware_update(slow, std::nullopt, nullptr, bounded).error(),
            "固件下载超时：0.05 分钟内未完成，请检查网络后重试");
  // The margin over 3 seconds allows for a slow machine, yet 30 seconds is still far less than the
  // full transfer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the body would take over four minutes";
  EXPECT_TRUE(fs::is_empty(cache()));
}

}  // namespace
}  // namespace dz::firmware_update
