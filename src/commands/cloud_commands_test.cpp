/*
 * Runs the account and upload rows end to end against a fake cloud service on a local server. The
 * fixture points the process-wide site settings at that server, registers the AI minutes and cloud
 * rows in one table, and puts the settings back afterwards. The tests sign in first and pass the
 * returned apiBase and token to the later rows, then check both the answers and what the launcher
 * and the service recorded.
 */
#include <gtest/gtest.h>

#include "support/ai_minutes/test_support.hpp"
#include "cloud/upload_client.hpp"
#include "commands/command_registry.hpp"
#include "support/commands/test_support.hpp"
#include "config/site_settings.hpp"
#include "fakes/cloud_service.hpp"

namespace dz::commands {
namespace {

using ai_minutes::testing::DataFolder;
using ai_minutes::testing::RecordingSink;
using testing::call;

// Succeeds without starting anything and keeps the URLs, so a test can compare the exact address a
// row asked for.
class UrlLauncher final : public platform::Launcher {
 public:
  Status spawn(const std::vector<std::string>&) override { return {}; }
  Status open_folder(const std::filesystem::path&) override { return {}; }
  Status open_url(const std::string& url) override {
    urls.push_back(url);
    return {};
  }
  std::vector<std::string> urls;
};

class CloudRows : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::CloudAccount account{"ada", "pw", "global", {{"id", "u"}, {"name", "Ada"}, {"identifier", "ada"}}};
    service = std::make_unique<fakes::CloudService>(account);
    // The handler uses `service` through `this`, so the service is created before the server
    // starts.
    auto started = fakes::FakeServer::start(
        std::nullopt, [this](const fakes::FakeRequest& r, fakes::FakeConnection& c) { service->handle(r, c); });
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    // Kept for TearDown, since the replaced settings would otherwise stay in force for later tests
    // in the process.
    saved = config::site_settings();
    auto settings = saved;
    settings.global_api_origin = server->origin();
    settings.china_api_origin = "http://127.0.0.1:1";
    settings.allow_loopback_http = true;
    config::replace_site_settings(settings);
    // With this deleter, deleting a session together with its apiBase and token also deletes its
    // cloud job, which the upload test checks on the service.
    register_ai_minutes_commands(table, launcher, cloud::delete_cloud_job);
    register_cloud_commands(table, launcher);
  }
  void TearDown() override {
    // Stopped while `service` still exists, because the request handler calls into it.
    server->stop();
    config::replace_site_settings(saved);
  }

  DataFolder data;
  UrlLauncher launcher;
  // Declared after `launcher` and so destroyed before it, as the rows hold a reference to it.
  CommandTable table;
  std::unique_ptr<fakes::CloudService> service;
  std::unique_ptr<fakes::FakeServer> server;
  config::SiteSettings saved;
};

TEST_F(CloudRows, AccountRows) {
  // `apiBase` and `timezone` are absent and `locale` is null; optional arguments accept both
  // forms.
  auto login = call(table, "auth_login", Json{{"identifier", "ada"}, {"password", "pw"}, {"locale", nullptr}});
  ASSERT_TRUE(login.ok) << login.text;
  const Json session = Json::parse(login.text);
  EXPECT_EQ(session["apiBase"], server->origin());
  const Json args{{"apiBase", session["apiBase"]}, {"token", session["token"]}};
  EXPECT_EQ(Json::parse(call(table, "auth_session", args).text)["name"], "Ada");
  EXPECT_EQ(call(table, "auth_logout", args).text, "null");
  // The same token after sign-out gives a successful null, not an error.
  EXPECT_EQ(call(table, "auth_session", args).text, "null");
  EXPECT_TRUE(call(table, "auth_login", Json{{"identifier", "ada"}}).error().starts_with("invalid args `password`"));

  EXPECT_EQ(call(table, "open_account_page", Json{{"mode", "register"}}).text, "null");
  EXPECT_EQ(launcher.urls, std::vector<std::string>{server->origin() + "/account?auth=register"});
  // The mode is matched by exact case: "register" was accepted above, "Register" is refused.
  EXPECT_EQ(call(table, "open_account_page", Json{{"mode", "Register"}}).error(), "账号页面类型无效");
}

TEST_F(CloudRows, UploadRowAdmitsOneUploadOfASessionAtATime) {
  auto login = Json::parse(call(table, "auth_login", Json{{"identifier", "ada"}, {"password", "pw"}}).text);
  const std::string source = (data.dir() / "talk.bin").string();
  ai_minutes::testing::write_file(source, std::string(1000, 'a'));
  auto imported = call(table, "ai_minutes_import_audio", Json{{"path", source}});
  ASSERT_TRUE(imported.ok) << imported.text;
  const std::string id = Json::parse(imported.text)["id"];
  const Json args{{"apiBase", login["apiBase"]}, {"token", login["token"]}, {"sessionId", id}};

  // The creation is held back so that the first upload is still running.
  service->add_fault({"POST", "/api/ai/minutes/jobs", 1, 503, "Busy Now", {}, "", 1500, std::nullopt, false});
  // The request carries a bare pointer to this sink, so it has to live until the first upload is
  // answered.
  RecordingSink sink;
  auto first = testing::start_call(table, "ai_minutes_upload_session", args, AppHandle{&sink, {}});
  // The first event shows that the upload is under way; without this wait the second call could
  // get in before it.
  ASSERT_TRUE(sink.wait_for_count(1));
  EXPECT_EQ(call(table, "ai_minutes_upload_session", args).error(), "该会话已在上传中");
  EXPECT_EQ(call(table, "ai_minutes_delete_session", Json{{"sessionId", id}}).error(), "该会话正在上传，请稍后再删除");
  auto failed = testing::await_answer(first);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->error().starts_with("创建云端任务失败:HTTP status server error (503 Busy Now)")) << failed->text;

  // Succeeds only if the failed upload has released the session; otherwise it would be refused as
  // still uploading.
  auto uploaded = call(table, "ai_minutes_upload_session", args);
  ASSERT_TRUE(uploaded.ok) << uploaded.text;
  EXPECT_EQ(Json::parse(uploaded.text)["status"], "completed");
  // `apiBase` is taken, then the missing `token` ends the extraction.
  EXPECT_TRUE(call(table, "ai_minutes_upload_session", Json{{"apiBase", "x"}}).error().starts_with("invalid args"));

  EXPECT_EQ(call(table, "ai_minutes_delete_session",
                 Json{{"sessionId", id}, {"apiBase", login["apiBase"]}, {"token", login["token"]}})
                .text,
            "null");
  // Exactly one deletion is expected, so the attempt refused during the upload must not have
  // reached the service.
  EXPECT_EQ(service->deleted_jobs(), std::vector<std::string>{"job-1"});
}

}  // namespace
}  // namespace dz::commands
