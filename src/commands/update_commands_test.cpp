// The online update rows of the process's table against the loopback download
// site. This test program is also its own download helper, as the product is:
// its main takes the helper's argument before running the tests.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include "commands/command_registry.hpp"
#include "config/site_settings.hpp"
#include "downloads/download_child.hpp"
#include "downloads/file_digest.hpp"
#include "fakes/test_site.hpp"
#include "support/commands/test_support.hpp"
#include "support/scratch/scratch_dir.hpp"

namespace dz::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the process's update rows against a local site and checks their answers, errors and
// progress events. The suite starts one site for all tests and points the download settings and
// TMPDIR at its own places; a test then sets the routes it needs before it calls a row. The sink
// collects events under a lock, since they may arrive while the test's thread is busy elsewhere,
// and its promise tells the cancel test that bytes have begun to arrive.
struct Sink final : EventSink {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
  std::promise<void> first_bytes;
  bool told = false;
  void emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(name), payload);
    // The type is checked first, so an event whose count is still null is skipped and not read as
    // a number. The told flag keeps the promise from being set twice, which would throw.
    if (!told && payload["transferredBytes"].is_number() && payload["transferredBytes"].get<uint64_t>() > 0) {
      told = true;
      first_bytes.set_value();
    }
  }
};

class UpdateCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    // The site is kept as a raw static pointer shared by the suite's tests; TearDownTestSuite
    // deletes it.
    site_ = fakes::TestSite::start("update_commands", error).release();
    ASSERT_NE(site_, nullptr) << error;
    // Starts from the product's settings and changes only what leads to the site. The two origins
    // differ by "/cn", so an answer shows which one was used.
    config::SiteSettings settings = config::product_site_settings();
    settings.global_download_origin = site_->origin();
    settings.china_download_origin = site_->origin() + "/cn";
    settings.ca_file = site_->certs.ca_pem;
    config::replace_site_settings(settings);
    // Becomes TMPDIR below, so the rows' download folders end up under it and are removed with it.
    temp_ = new fs::path(scratch::new_dir("update_commands_tmp"));
    ::setenv("TMPDIR", temp_->c_str(), 1);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*temp_);
    delete temp_;
    delete site_;
  }
  static std::string sha256_of(const std::string& bytes) {
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before it is hashed.
    std::ofstream(*temp_ / "probe") << bytes;
    return downloads::sha256_file(*temp_ / "probe").value();
  }
  static inline fakes::TestSite* site_ = nullptr;
  static inline fs::path* temp_ = nullptr;
};

TEST_F(UpdateCommands, ApplicationRows) {
  const CommandTable& table = process_command_table();
  auto version = testing::call(table, "get_app_version", Json::object());
  EXPECT_EQ(version.text, R"({"currentVersion":"0.1.99","productName":"DeziZovav"})");

  // The site puts its own address in place of {origin}, as the installerUrl check below shows.
  site_->routes.set("/downloads/rq52-tools/app/version.json",
                    fakes::body_route(R"({"version":"0.2.0","platforms":{"windows":{"url":"{origin}/dl/Setup.exe"}}})"));
  // With a null sourceUrl the row builds the address from the global origin in the settings.
  auto check = testing::call(table, "check_app_update", Json{{"sourceUrl", nullptr}});
  ASSERT_TRUE(check.ok) << check.text;
  const Json info = Json::parse(check.text);
  EXPECT_EQ(info["installerUrl"], site_->origin() + "/dl/Setup.exe");
  EXPECT_EQ(info["source"], site_->origin() + "/downloads/rq52-tools/app/version.json");
  EXPECT_EQ(testing::call(table, "check_app_update", Json{{"sourceUrl", site_->url("/none.json")}}).error(),
            "更新服务器返回错误：404 Not Found");

  const std::string bytes = "setup program";
  site_->routes.set("/dl/Setup.exe", fakes::body_route(bytes));
  Sink sink;
  AppHandle app{&sink, {}};
  auto downloaded = testing::call(table, "download_app_installer",
                                  Json{{"url", site_->url("/dl/Setup.exe")}, {"sha256", sha256_of(bytes)}, {"requestId", "app-1"}},
                                  app);
  ASSERT_TRUE(downloaded.ok) << downloaded.text;
  const Json file = Json::parse(downloaded.text);
  EXPECT_EQ(file.begin().key(), "path");
  // "setup program" is 13 bytes long.
  EXPECT_EQ(file["sizeBytes"], bytes.size());
  ASSERT_FALSE(sink.events.empty());
  EXPECT_EQ(sink.events.front().first, "app-installer-progress");
  EXPECT_EQ(sink.events.back().second["phase"], "verifying");
  EXPECT_EQ(sink.events.back().second["percent"], 100);

  // The file was just downloaded and exists, so the refusal comes from the platform and not from a
  // missing installer.
  EXPECT_EQ(testing::call(table, "install_app_update", Json{{"path", file["path"]}}).error(),
            "启动安装助手失败：elevated install is not available on this platform");
  EXPECT_EQ(testing::call(table, "open_app_installer", Json{{"path", (*temp_ / "none.exe").string()}}).error(),
            "安装包不存在，请重新下载");
  EXPECT_EQ(testing::call(table, "download_app_installer", Json{{"sha256", "x"}}).error(),
            "invalid args `url` for command `download_app_installer`: command download_app_installer missing required key url");
}

TEST_F(UpdateCommands, FirmwareRowsWithCancel) {
  const CommandTable& table = process_command_table();
  EXPECT_EQ(testing::call(table, "check_firmware_update", Json{{"target", 5}}).error(),
            "invalid args `target` for command `check_firmware_update`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(testing::call(table, "cancel_firmware_update", Json{{"requestId", "idle"}}).text, "false");
  EXPECT_EQ(testing::call(table, "download_firmware_update", Json{{"package", Json{{"target", "rx"}}}}).error(),
            "invalid args `package` for command `download_firmware_update`: missing field `version`");

  site_->routes.set("/downloads/rq52-tools/firmware/version.json",
                    fakes::body_route(R"([{"target":"tx","version":"2.0","url":"{origin}/fw/tx.bin","sha256":"ab"}])"));
  // The target is sent as TX while the manifest says tx, so the match must ignore case; 1.0
  // against 2.0 makes the update available.
  auto check = testing::call(table, "check_firmware_update", Json{{"target", "TX"}, {"currentVersion", "1.0"}});
  ASSERT_TRUE(check.ok) << check.text;
  const Json info = Json::parse(check.text);
  EXPECT_EQ(info["updateAvailable"], true);
  EXPECT_EQ(info["package"]["url"], site_->origin() + "/fw/tx.bin");

  fakes::Route trickle = fakes::body_route(std::string(100000, 'x'));
  // At 4000 bytes a second the 100000 bytes take about 25 seconds, which leaves time to cancel in
  // mid-transfer.
  trickle.bytes_per_second = 4000;
  site_->routes.set("/fw/tx.bin", trickle);
  Sink sink;
  AppHandle app{&sink, {}};
  // Started without waiting for the answer, so that this thread is free to send the cancel.
  auto running = testing::start_call(table, "download_firmware_update",
                                     Json{{"package", info["package"]}, {"requestId", "fw-1"}}, app);
  // Cancelling before bytes arrive would test a download that has barely begun; waiting for the
  // first count above zero rules that out.
  ASSERT_EQ(sink.first_bytes.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(testing::call(table, "cancel_firmware_update", Json{{"requestId", "fw-1"}}).text, "true");
  auto answer = testing::await_answer(running, 30s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "download cancelled");
  EXPECT_EQ(sink.events.front().first, "firmware-upgrade-progress");
  // A cancelled download must leave neither a finished nor a partial file in the cache folder.
  EXPECT_TRUE(fs::is_empty(*temp_ / "DeziZovav" / "firmware"));
}

}  // namespace
}  // namespace dz::commands

int main(int argc, char** argv) {
  // This must come before GoogleTest starts: a process launched as the download helper would
  // otherwise run the whole test suite again. The argc test keeps argv[1] from being read when no
  // argument was given.
  if (argc > 1 && std::string_view(argv[1]) == dz::downloads::kDownloadChildArgument) {
    return dz::downloads::run_download_child(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
