/*
 * Checks the account client at two levels. The first tests call the address, encoding, cookie and
 * error-text helpers directly with fixed sites and tables of cases. The AccountService tests run
 * whole sign-in, session and sign-out calls against a fake service, with faults queued beforehand
 * through add_fault. They compare the exact user-facing text and often count the requests the
 * service saw, since the count shows whether a retry took place.
 */
#include "cloud/account_client.hpp"

#include <gtest/gtest.h>

#include "support/cloud/cloud_test_support.hpp"

namespace dz::cloud {
namespace {

using testing::CloudFixture;

// The first address is the global site and the second the China site; the expected values below
// rest on that order.
const CloudSites kSites{"https://g.example", "https://c.example", "", false};

TEST(AccountBase, BlankFallsBackAndSlashesGo) {
  // U+3000 is the ideographic space, which an ASCII trim would leave in place. "///" is not blank,
  // so it shrinks to an empty base instead of falling back to the global site.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "https://g.example"},
      {"", "https://g.example"},
      {" \t\u3000", "https://g.example"},
      {"  https://c.example///  ", "https://c.example"},
      {"///", ""},
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(account_base_url(given, kSites), want) << given.value_or("<none>");
}

TEST(AccountBase, OnlyTheTwoSitesAreAllowed) {
  EXPECT_TRUE(check_service_base("https://g.example", kSites));
  EXPECT_TRUE(check_service_base("https://c.example", kSites));
  // An empty base passes this check, so a call given "///" fails later, when it tries to send.
  EXPECT_TRUE(check_service_base("", kSites));
  EXPECT_EQ(check_service_base("https://evil.example", kSites).error(), "不允许的服务地址：https://evil.example");
  // The refusal text names the address without its user, password and query, so nothing secret in
  // a mistyped base reaches the message.
  EXPECT_EQ(check_service_base("https://u:p@g.example?x=1", kSites).error(), "不允许的服务地址：https://g.example");
  CloudSites loopback{"http://127.0.0.1:9", "https://c.example", "", false};
  // Being configured as a site is not enough for a plain http loopback address; the flag must be
  // set as well.
  EXPECT_FALSE(check_service_base("http://127.0.0.1:9", loopback));
  loopback.allow_loopback_http = true;
  EXPECT_TRUE(check_service_base("http://127.0.0.1:9", loopback));
}

TEST(AccountLogin, ChoiceOfTheSignInBase) {
  struct Case {
    std::string region, named, want;
  };
  // The first row wins by name once its slashes are trimmed. In the second the capital C spoils
  // the exact match, so the region decides. In the third the name is no known site and there is no
  // region, which leaves the lookup base, as does the unknown region "eu".
  const Case cases[] = {
      {"", "https://c.example//", "https://c.example"},
      {"global", "https://C.example", "https://g.example"},
      {"", "https://other.example", "https://lookup.example"},
      {" CN ", "", "https://c.example"},
      {"China", "", "https://c.example"},
      {"GLOBAL", "", "https://g.example"},
      {"eu", "", "https://lookup.example"},
      {"", "", "https://lookup.example"},
  };
  for (const auto& c : cases) {
    // The aggregate is filled by position: region first, then the named base.
    EXPECT_EQ(choose_login_base(AccountLookup{c.region, c.named}, "https://lookup.example", kSites), c.want)
        << c.region << "|" << c.named;
  }
}

TEST(AccountLogin, RequestBodyAndQueryEncoding) {
  // The blanks round the identifier must survive, and the password holds a quote, a backslash and
  // a newline, each of which JSON has to escape.
  LoginArgs args{std::nullopt, " 张三 ", "p\"\\\n", std::nullopt, "Asia/Shanghai"};
  EXPECT_EQ(login_request_json(args),
            "{\"identifier\":\" 张三 \",\"locale\":\"\",\"password\":\"p\\\"\\\\\\n\",\"timezone\":\"Asia/Shanghai\"}");
  // '*' stays while '~' is escaped, which is the form encoding and not plain URL percent-encoding.
  // "é" is two UTF-8 bytes and so gives two escapes.
  EXPECT_EQ(form_encode("a b+c@d.e_f-g*~/é"), "a+b%2Bc%40d.e_f-g*%7E%2F%C3%A9");
}

TEST(AccountLogin, SessionCookie) {
  using H = platform::HttpHeaders;
  // Header names match in any case, but cookie names do not, and a leading space also spoils the
  // match. The value with C3 A9 is skipped and the next header still found. An empty cookie value
  // gives an empty string, which differs from no cookie at all.
  const std::pair<H, std::optional<std::string>> cases[] = {
      {{{"Set-Cookie", "other=1; Path=/"}, {"set-cookie", "varnel_session=abc; Path=/; HttpOnly"}}, "abc"},
      {{{"Set-Cookie", "varnel_session=tail"}}, "tail"},
      {{{"Set-Cookie", "varnel_session="}}, ""},
      {{{"Set-Cookie", "Varnel_session=x"}}, std::nullopt},
      {{{"Set-Cookie", " varnel_session=x"}}, std::nullopt},
      {{{"Set-Cookie", "varnel_session=\xC3\xA9"}, {"Set-Cookie", "varnel_session=ok;"}}, "ok"},
      {{{"X-Cookie", "varnel_session=x"}}, std::nullopt},
  };
  for (const auto& [headers, want] : cases) EXPECT_EQ(session_token_from_cookies(headers), want);
}

TEST(AccountLogin, RefusedAnswerTexts) {
  struct Case {
    int status;
    std::string body, want;
  };
  // The two 404 rows differ in the body alone: readable JSON means not registered, HTML gives the
  // status text. The code is compared with case. "  busy " comes back with its blanks, while a
  // blank text counts as none. A number under "error" makes the whole body unreadable.
  const Case cases[] = {
      {404, R"({"error":"x"})", "该账号还没有注册，请先注册"},
      {404, "<html>", "账号服务返回错误：404 Not Found"},
      {400, R"({"code":"USER_NOT_REGISTERED"})", "该账号还没有注册，请先注册"},
      {400, R"({"code":"user_not_registered"})", "账号服务返回错误：400 Bad Request"},
      {500, R"({"error":"  "})", "账号服务返回错误：500 Internal Server Error"},
      {500, R"({"error":"  busy "})", "  busy "},
      {599, "", "账号服务返回错误：599 <unknown status code>"},
      {500, R"({"error":1})", "账号服务返回错误：500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    platform::HttpResponse answer;
    answer.status = c.status;
    answer.body = c.body;
    EXPECT_EQ(account_api_error(answer), c.want) << c.body;
  }
}

TEST(AccountPage, Addresses) {
  EXPECT_EQ(*account_page_url("register", kSites), "https://g.example/account?auth=register");
  EXPECT_EQ(*account_page_url("forgot", kSites), "https://g.example/account?mode=forgot");
  // Modes are matched with case, so a capital letter is enough for a refusal.
  EXPECT_EQ(account_page_url("Register", kSites).error(), "账号页面类型无效");
}

// Records the address and then fails with a text ending in "(os error 2)", the form
// open_account_page takes its number from. The other two overrides merely satisfy the interface.
struct FailingLauncher : platform::Launcher {
  std::string opened;
  Status spawn(const std::vector<std::string>&) override { return {}; }
  Status open_folder(const std::filesystem::path&) override { return {}; }
  Status open_url(const std::string& url) override {
    opened = url;
    return Err("No such file or directory (os error 2)");
  }
};

TEST(AccountPage, LauncherFailureNamesTheNumber) {
  FailingLauncher launcher;
  EXPECT_EQ(open_account_page("forgot", launcher).error(),
            "无法打开默认浏览器，请检查 Windows 默认浏览器或 https 协议关联（ShellExecute=2）");
  // Only the end is compared, because open_account_page takes its host from cloud_sites() and not
  // from kSites.
  EXPECT_TRUE(launcher.opened.ends_with("/account?mode=forgot"));
}

class AccountService : public CloudFixture {
 protected:
  // The trailing slash makes every sign-in depend on trimming the base. The password's space,
  // quote and non-ASCII letter must come through the JSON body intact for the sign-in to succeed.
  LoginArgs good() { return LoginArgs{server->origin() + "/", "ada@example.org", "pä ss\"word", "zh-CN", "UTC"}; }
};

TEST_F(AccountService, SignInSessionSignOut) {
  auto session = auth_login(good());
  ASSERT_TRUE(session) << session.error();
  // The origin without the slash that good() added: the session keeps the trimmed base.
  EXPECT_EQ(session->apiBase, server->origin());
  EXPECT_EQ(session->user.name, "Ada");
  ASSERT_FALSE(session->token.empty());
  // Unset avatar members must be left out altogether; the search also covers the avatarUrl and
  // avatar_url spellings.
  EXPECT_EQ(to_compact(to_json(session->user)).find("avatar"), std::string::npos);

  // Blanks round a stored token must not make the service reject it.
  auto user = auth_session(session->apiBase, "  " + session->token + " ");
  ASSERT_TRUE(user) << user.error();
  ASSERT_TRUE(user->has_value());
  EXPECT_EQ((*user)->identifier, "ada@example.org");

  EXPECT_TRUE(auth_logout(session->apiBase, session->token));
  // The token has just been signed out, so the check succeeds with no user instead of reporting an
  // error.
  auto after = auth_session(session->apiBase, session->token);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
  EXPECT_TRUE(auth_logout(session->apiBase, session->token)) << "401 counts as done";

  // The lookup sends the identifier form-encoded; no request carries a cookie;
  // the sign-out, which has no body, names no body type.
  const auto requests = service->requests();
  // '@' becomes %40 in the query.
  EXPECT_EQ(requests[0]["target"], "/api/auth/account-lookup?identifier=ada%40example.org");
  int sign_outs = 0;
  for (const auto& request : requests) {
    const bool sign_out = request["target"] == "/api/auth/logout";
    sign_outs += sign_out;
    for (const auto& header : request["headers"]) {
      const std::string name = header[0];
      EXPECT_NE(name, "Cookie");
      if (sign_out) {
        EXPECT_NE(name, "Content-Type") << header[1];
      }
    }
  }
  // Both sign-outs were seen, so the header check above cannot pass merely because no request
  // matched.
  EXPECT_EQ(sign_outs, 2);
}

TEST_F(AccountService, RefusalsOfTheService) {
  auto args = good();
  args.password = "wrong";
  // The client has no such text of its own: this is the service's "error" member handed through by
  // account_api_error. The text for the unknown account below is the client's.
  EXPECT_EQ(auth_login(args).error(), "账号或密码错误");
  args.identifier = "nobody@example.org";
  EXPECT_EQ(auth_login(args).error(), "该账号还没有注册，请先注册");
}

TEST_F(AccountService, ChinaSiteUnreachableFallsBackOnce) {
  auto account = testing::test_account();
  // Sends the login to the China site first, where nothing answers in this test.
  account.home_region = "cn";
  service = std::make_unique<fakes::CloudService>(account);
  auto session = auth_login(good());
  ASSERT_TRUE(session) << session.error();
  // The session belongs to the base that answered, not to the home site the lookup named.
  EXPECT_EQ(session->apiBase, server->origin());
  // The lookup and the second login try; the first try never reached this service.
  EXPECT_EQ(service->requests().size(), 2u);
}

TEST_F(AccountService, SignInBaseEqualToLookupIsNotRetried) {
  // This fault leaves the login without any HTTP answer, the one kind of failure that may lead to
  // a retry.
  service->add_fault({"POST", "/api/auth/login", -1, 0, "", {}, "", 0, std::nullopt, true});
  EXPECT_EQ(auth_login(good()).error(), "无法连接 Varnel 账号服务，请检查网络后重试");
  // One lookup and one login; a retry at the same base would make three.
  EXPECT_EQ(service->requests().size(), 2u);
}

TEST_F(AccountService, ChinaSiteRefusalIsNotRetried) {
  auto china_service = std::make_unique<fakes::CloudService>(testing::test_account());
  china_service->add_fault({"POST", "/api/auth/login", -1, 500, "", {}, "", 0, std::nullopt, false});
  // The handler refers to china_service by reference, so that object has to live until the server
  // is stopped at the end of the test.
  auto china_server = fakes::FakeServer::start(std::nullopt, [&](const fakes::FakeRequest& r, fakes::FakeConnection& c) {
    china_service->handle(r, c);
  });
  // Must come before auth_login, which reads the configured sites at the start of the call.
  set_china((*china_server)->origin());
  auto account = testing::test_account();
  account.home_region = "china";
  service = std::make_unique<fakes::CloudService>(account);
  EXPECT_EQ(auth_login(good()).error(), "账号服务返回错误：500 Internal Server Error");
  // Only the lookup: the 500 from the home site was an answer, so the login was not repeated here.
  EXPECT_EQ(service->requests().size(), 1u);
  (*china_server)->stop();
}

TEST_F(AccountService, BadAnswers) {
  struct Case {
    std::string method, path;
    int status;
    fakes::Headers headers;
    std::string body, want;
  };
  // A null home_region is a wrong type, not an absent member, so decoding fails. The 302 is
  // reported and its Location not followed. The row with the cookie name in capitals also has a
  // null user, which shows that the cookie is checked before the user. A numeric id makes the user
  // unreadable, unlike a null user.
  const Case cases[] = {
      {"GET", "/api/auth/account-lookup", 500, {}, "", "账号服务返回错误：500 Internal Server Error"},
      {"GET", "/api/auth/account-lookup", 200, {}, R"({"home_region":null})",
       "账号归属响应解析失败：error decoding response body"},
      {"GET", "/api/auth/account-lookup", 302, {{"Location", "https://elsewhere.example/"}}, "",
       "账号服务返回错误：302 Found"},
      {"POST", "/api/auth/login", 200, {{"Set-Cookie", "varnel_session=t"}}, R"({"user":null})",
       "账号服务未返回用户信息"},
      {"POST", "/api/auth/login", 200, {{"Set-Cookie", "VARNEL_SESSION=t"}}, R"({"user":null})",
       "账号服务未返回会话信息"},
      {"POST", "/api/auth/login", 200, {{"Set-Cookie", "varnel_session=t"}}, R"({"user":{"id":1}})",
       "账号服务响应解析失败：error decoding response body"},
  };
  for (const auto& c : cases) {
    // Each row runs between its own SetUp and TearDown, besides the pair gtest itself calls round
    // the test.
    SetUp();
    service->add_fault({c.method, c.path, 1, c.status, "", c.headers, c.body, 0, std::nullopt, false});
    EXPECT_EQ(auth_login(good()).error(), c.want) << c.path << " " << c.body;
    TearDown();
  }
}

// An answer whose status line arrived is an answer: a body that breaks off or
// is still coming when the time-out runs out cannot be decoded.
TEST_F(AccountService, BodiesThatBreakOffOrStallAreParseFailures) {
  struct Case {
    std::string method, path;
    int status;
    fakes::Headers headers;
    bool stall;  // hold the connection open instead of closing it
    std::string want;
  };
  const fakes::Headers cookie{{"Set-Cookie", "varnel_session=t"}};
  const std::string decode = "error decoding response body";
  // The 503 row shows that a refusal is told by its status even when its body broke off. The last
  // row has no cookie, and that is reported before the broken body is considered.
  const Case cases[] = {
      {"GET", "/api/auth/account-lookup", 200, {}, false, "账号归属响应解析失败：" + decode},
      {"GET", "/api/auth/account-lookup", 200, {}, true, "账号归属响应解析失败：" + decode},
      {"GET", "/api/auth/account-lookup", 503, {}, false, "账号服务返回错误：503 Service Unavailable"},
      {"POST", "/api/auth/login", 200, cookie, false, "账号服务响应解析失败：" + decode},
      {"POST", "/api/auth/login", 200, cookie, true, "账号服务响应解析失败：" + decode},
      {"POST", "/api/auth/login", 200, {}, false, "账号服务未返回会话信息"},
  };
  CloudTimings quick;
  // The stalling rows end only when this time-out runs out, so its length sets how long the test
  // takes.
  quick.account_request = std::chrono::seconds(3);
  // One valid body serves the lookup, the login and the session check, so a decoding failure can
  // come only from the break and not from the content.
  const std::string body = R"({"home_region":"global","user":{"id":"u1","name":"Ada","identifier":"a"}})";
  for (const auto& c : cases) {
    SetUp();
    service->add_fault({c.method, c.path, 1, c.status, "", c.headers, body, 0, size_t{7}, false, c.stall});
    EXPECT_EQ(auth_login(good(), quick).error(), c.want) << c.path << " stall " << c.stall;
    TearDown();
  }
  // Pairs with the TearDown that gtest calls after the test, as the loop has closed its own.
  SetUp();
  for (bool stall : {false, true}) {
    service->add_fault({"GET", "/api/session", 1, 200, "", {}, body, 0, size_t{7}, false, stall});
    // No base means the global site, so the fixture has to have its server configured there for
    // the fault to be met.
    EXPECT_EQ(auth_session(std::nullopt, "t", quick).error(), "账号状态解析失败：" + decode);
  }
  service->add_fault({"POST", "/api/auth/logout", 1, 200, "", {}, body, 0, size_t{7}, false, false});
  EXPECT_TRUE(auth_logout(std::nullopt, "t", quick)) << "the status alone counts";
}

// The home site answered: its broken answer is the result, and the password
// goes nowhere else.
TEST_F(AccountService, HomeSiteThatAnsweredIsNotLeftForTheLookupBase) {
  CloudTimings quick;
  quick.account_request = std::chrono::seconds(3);
  for (bool stall : {false, true}) {
    auto china_service = std::make_unique<fakes::CloudService>(testing::test_account());
    // Cookie and user are both good, so the broken body is the sole reason for the failure.
    china_service->add_fault({"POST", "/api/auth/login", -1, 200, "", {{"Set-Cookie", "varnel_session=t"}},
                              R"({"user":{"id":"u1","name":"Ada","identifier":"a"}})", 0, size_t{5}, false, stall});
    auto china_server = fakes::FakeServer::start(std::nullopt, [&](const fakes::FakeRequest& r, fakes::FakeConnection& c) {
      china_service->handle(r, c);
    });
    ASSERT_TRUE(china_server);
    set_china((*china_server)->origin());
    auto account = testing::test_account();
    // Makes the China server the first place the login goes; with the lookup base as home the test
    // would prove nothing about a fallback.
    account.home_region = "cn";
    service = std::make_unique<fakes::CloudService>(account);
    EXPECT_EQ(auth_login(good(), quick).error(), "账号服务响应解析失败：error decoding response body") << stall;
    EXPECT_EQ(service->requests().size(), 1u) << "only the lookup reached the lookup base";
    // The home site was asked once, so a broken answer is not retried there either.
    EXPECT_EQ(china_service->requests().size(), 1u);
    (*china_server)->stop();
  }
}

TEST_F(AccountService, ForeignBasesAreRefusedBeforeSending) {
  EXPECT_EQ(auth_login(LoginArgs{"https://evil.example/", "a", "b", {}, {}}).error(),
            "不允许的服务地址：https://evil.example");
  // A loopback address gets no special pass: it must still be one of the configured sites.
  EXPECT_EQ(auth_session("http://127.0.0.2:1", "t").error(), "不允许的服务地址：http://127.0.0.2:1");
  EXPECT_EQ(auth_logout("https://evil.example", "t").error(), "不允许的服务地址：https://evil.example");
  // "///" shrinks to an empty base, which passes the check; the request then has no host and fails
  // at sending, hence the network text.
  EXPECT_EQ(auth_login(LoginArgs{"///", "a", "b", {}, {}}).error(), "无法查询 Varnel ID 账号归属，请检查网络后重试");
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(AccountService, BlankTokensSendNothing) {
  // A blank token is a normal state and not an error: the check gives no user and the sign-out
  // below succeeds.
  auto user = auth_session(std::nullopt, " \t ");
  ASSERT_TRUE(user);
  EXPECT_FALSE(user->has_value());
  EXPECT_TRUE(auth_logout(std::nullopt, ""));
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(AccountService, SessionCheckFailures) {
  // An allowed site that does not answer gives an error, not an empty user, so a network fault is
  // not taken for being signed out.
  EXPECT_EQ(auth_session(china, "t").error(), "无法恢复 Varnel ID 登录状态");
  EXPECT_EQ(auth_logout(china, "t").error(), "退出登录请求失败");
  service->add_fault({"GET", "/api/session", 1, 404, "", {}, R"({"error":"gone"})", 0, std::nullopt, false});
  // The session check shares account_api_error with sign-in, so a 404 with a readable body gets
  // the same text.
  EXPECT_EQ(auth_session(std::nullopt, "t").error(), "该账号还没有注册，请先注册");
  // {} alone would be read as an envelope without a user; the text after it is what makes decoding
  // fail.
  service->add_fault({"GET", "/api/session", 1, 200, "", {}, "{} x", 0, std::nullopt, false});
  EXPECT_EQ(auth_session(std::nullopt, "t").error(), "账号状态解析失败：error decoding response body");
  service->add_fault({"POST", "/api/auth/logout", 1, 500, "", {}, "", 0, std::nullopt, false});
  // Of the refusals, 401 alone counts as a finished sign-out; a 500 is passed on.
  EXPECT_EQ(auth_logout(std::nullopt, "t").error(), "账号服务返回错误：500 Internal Server Error");
}

}  // namespace
}  // namespace dz::cloud
