// The HTTPS client against the loopback fake server, with a test CA made for
// this run.
#include <gtest/gtest.h>

#include <mutex>

#include "fakes/download_site.hpp"
#include "fakes/test_certs.hpp"
#include "support/scratch/scratch_dir.hpp"
#include "platform/http/http.hpp"

namespace dz::platform {
namespace {

using namespace std::chrono_literals;

// State shared by the tests and the server handlers. The mutex guards seen, which the handlers
// append to while a test may be reading it.
struct Site {
  fakes::TestCerts certs;
  fakes::DownloadSite routes;
  std::unique_ptr<fakes::FakeServer> server;
  std::mutex mutex;
  std::vector<fakes::FakeRequest> seen;

  std::string url(const std::string& path) const { return server->origin() + path; }
};

// The certificates and both servers are made once for the whole suite, since the tests differ only
// in their routes and client options.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(scratch::new_dir("http"));
    auto certs = fakes::make_test_certs(*dir_);
    ASSERT_TRUE(certs) << certs.error();
    // The site has to exist before either server starts, because the handler reaches it through
    // the static pointer.
    site_ = new Site;
    site_->certs = *certs;
    site_->server = start(fakes::TlsFiles{certs->cert_pem, certs->key_pem});
    // The plain http server uses the same routes and the same list of requests as the TLS one, so
    // only the scheme differs between them.
    plain_ = start(std::nullopt).release();
  }
  static void TearDownTestSuite() {
    // Goes before site_, which its handler still uses.
    delete plain_;
    delete site_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  static std::unique_ptr<fakes::FakeServer> start(std::optional<fakes::TlsFiles> tls) {
    auto server = fakes::FakeServer::start(tls, [](const fakes::FakeRequest& r, fakes::FakeConnection& c) {
      {
        // The lock covers only the recording. A route that stalls in handle therefore does not
        // keep a test from reading seen.
        std::lock_guard lock(site_->mutex);
        site_->seen.push_back(r);
      }
      site_->routes.handle(r, c);
    });
    EXPECT_TRUE(server) << server.error();
    return server ? std::move(*server) : nullptr;
  }
  // Drops the previous test's routes and requests, so that counts such as seen.size() start from
  // zero.
  void SetUp() override {
    site_->routes.clear();
    std::lock_guard lock(site_->mutex);
    site_->seen.clear();
  }
  static HttpOptions trusted() {
    HttpOptions options;
    options.total_timeout = 60s;  // generous: eleven TLS hops under a sanitizer build
    // Without this file the client would trust only the system's CAs and reject the test
    // certificate.
    options.ca_file = site_->certs.ca_pem;
    return options;
  }
  static fakes::Route route(std::string body, int status = 200, std::string reason = "OK") {
    fakes::Route r;
    r.status = status;
    r.reason = std::move(reason);
    r.body = std::move(body);
    return r;
  }

  static inline std::filesystem::path* dir_ = nullptr;
  static inline Site* site_ = nullptr;
  static inline fakes::FakeServer* plain_ = nullptr;
};

TEST_F(HttpClientTest, AnswerKeepsStatusReceivedPhraseHeadersInOrderAndBody) {
  fakes::Route r = route("hello", 404, "Nothing Here");
  // The repeated name shows that headers are kept as a list; a map would lose one cookie or the
  // order.
  r.headers = {{"X-One", "1"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
  site_->routes.set("/a", r);
  HttpClient client(trusted());
  auto answer = client.send({"GET", site_->url("/a?x=1"), {{"X-Test", "yes"}}, ""});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->reason, "Nothing Here");
  EXPECT_EQ(answer->body, "hello");
  ASSERT_GE(answer->headers.size(), 3u);
  EXPECT_EQ(answer->headers[0], (std::pair<std::string, std::string>{"X-One", "1"}));
  EXPECT_EQ(answer->headers[1].second, "a=1");
  EXPECT_EQ(answer->headers[2].second, "b=2");

  // The cookies are not stored: the next request carries none. A body is sent
  // without waiting for "100 Continue".
  auto second = client.send({"POST", site_->url("/a"), {}, std::string(4096, 'x')});
  ASSERT_TRUE(second);
  std::lock_guard lock(site_->mutex);
  ASSERT_EQ(site_->seen.size(), 2u);
  // The query does reach the server; redaction touches only error texts and the address stored in
  // an error.
  EXPECT_EQ(site_->seen[0].target, "/a?x=1");
  for (const auto& [name, value] : site_->seen[1].headers) {
    EXPECT_NE(name, "Cookie");
    EXPECT_NE(name, "Expect");
  }
  EXPECT_EQ(site_->seen[1].body.size(), 4096u);
}

TEST_F(HttpClientTest, OnlyHttpsIsSentAndTheCertificateIsVerified) {
  site_->routes.set("/ok", route("ok"));
  HttpOptions options = trusted();
  HttpClient client(options);
  auto plain = client.send({"GET", plain_->origin() + "/ok?token=secret", {}, ""});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, HttpErrorKind::RefusedAddress);
  // The query with the token must be gone from the text, while host and path remain to identify
  // the address.
  EXPECT_EQ(plain.error().text, "refused non-https address: " + plain_->origin() + "/ok");

  options.allow_loopback_http = true;
  HttpClient loopback(options);
  auto allowed = loopback.send({"GET", plain_->origin() + "/ok", {}, ""});
  ASSERT_TRUE(allowed) << allowed.error().text;
  EXPECT_EQ(allowed->body, "ok");
  // Allowing loopback http opens no other host: the address is refused before anything is sent, so
  // the name is never looked up.
  auto remote = loopback.send({"GET", "http://example.invalid/ok", {}, ""});
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().kind, HttpErrorKind::RefusedAddress);

  // The default options name no CA file, so the test CA is unknown and the handshake fails. That
  // is a transport failure, not a refused address.
  HttpOptions untrusted;
  untrusted.total_timeout = 60s;
  HttpClient stranger(untrusted);
  auto refused = stranger.send({"GET", site_->url("/ok"), {}, ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Transport);
}

TEST_F(HttpClientTest, RedirectsFollowOnlyWhenAskedAndOnlyToHttps) {
  site_->routes.set("/final", route("arrived"));
  fakes::Route hop = route("", 302, "Found");
  hop.headers = {{"Location", "{origin}/final"}};
  site_->routes.set("/hop", hop);
  fakes::Route to_http = route("", 301, "Moved Permanently");
  to_http.headers = {{"Location", plain_->origin() + "/final?sig=1"}};
  site_->routes.set("/to-http", to_http);
  fakes::Route loop = route("", 307, "Temporary Redirect");
  // A relative target that points to itself: this checks both the resolving of the address and the
  // limit on hops.
  loop.headers = {{"Location", "/loop"}};
  site_->routes.set("/loop", loop);

  HttpClient none(trusted());
  // Without a redirect policy the 302 is a successful answer like any other.
  auto kept = none.send({"GET", site_->url("/hop"), {}, ""});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 302);

  HttpOptions follow = trusted();
  follow.redirects = RedirectPolicy::HttpsOnly;
  HttpClient client(follow);
  auto followed = client.send({"GET", site_->url("/hop"), {}, ""});
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  // The response names the address that answered, not the one first asked for.
  EXPECT_EQ(followed->url, site_->url("/final"));

  auto refused = client.send({"GET", site_->url("/to-http"), {}, ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::RefusedRedirect);
  // The error names the refused target and not the redirecting page, again without its query.
  EXPECT_EQ(refused.error().text, "refused redirect to non-https address: " + plain_->origin() + "/final");

  auto looping = client.send({"GET", site_->url("/loop"), {}, ""});
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().kind, HttpErrorKind::RefusedRedirect);
  // Eleven hits: the first request and the ten redirects followed. The eleventh redirect is
  // refused before it is sent.
  EXPECT_EQ(site_->routes.hits("/loop"), kMaxRedirects + 1);
}

TEST_F(HttpClientTest, BodyCapTimeOutsAndStreaming) {
  site_->routes.set("/big", route(std::string(2000, 'b')));
  fakes::Route unannounced = route(std::string(2000, 'b'));
  // Without an announced length the header check has nothing to compare, so the cap has to trip
  // while the body arrives. "/big" trips it at the headers.
  unannounced.no_length = true;
  site_->routes.set("/big-unannounced", unannounced);
  fakes::Route slow = route("late");
  slow.stall_ms = 5000;
  site_->routes.set("/slow", slow);
  fakes::Route stall = route(std::string(1000, 's'));
  stall.stall_after = 10;
  site_->routes.set("/stall", stall);

  HttpOptions capped = trusted();
  capped.body_cap = 1000;
  HttpClient small(capped);
  for (const char* path : {"/big", "/big-unannounced"}) {
    auto big = small.send({"GET", site_->url(path), {}, ""});
    ASSERT_FALSE(big) << path;
    EXPECT_EQ(big.error().kind, HttpErrorKind::TooLarge) << path;
  }

  HttpOptions quick = trusted();
  quick.total_timeout = 300ms;
  HttpClient impatient(quick);
  auto late = impatient.send({"GET", site_->url("/slow?q=1"), {}, ""});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, HttpErrorKind::Timeout);
  // No status line came within the 300 ms, so the text is the plain time-out message, without
  // "error reading response body".
  EXPECT_EQ(late.error().text, "operation timed out for url (" + site_->url("/slow") + ")");

  HttpOptions idle = trusted();
  // The total stays at 60 s, so a time-out here can only come from the idle check.
  idle.idle_timeout = 300ms;
  HttpClient watcher(idle);
  std::string streamed;
  std::optional<uint64_t> announced;
  HttpSink sink{[&](int, const HttpHeaders&, std::optional<uint64_t> length) {
                  announced = length;
                  return true;
                },
                [&](std::span<const char> block) {
                  streamed.append(block.data(), block.size());
                  return true;
                }};
  // Ten of 1000 bytes arrive and then nothing. The sink has already been given the announced
  // length and those ten bytes when the idle limit ends the request.
  auto stalled = watcher.send({"GET", site_->url("/stall"), {}, ""}, &sink);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, HttpErrorKind::Timeout);
  EXPECT_EQ(announced, 1000u);
  EXPECT_EQ(streamed, std::string(10, 's'));
}

// Callers tell "no answer" from "an answer whose body broke off": only the
// latter carries the answer as far as it arrived.
TEST_F(HttpClientTest, FailuresAfterTheStatusLineKeepTheStatus) {
  fakes::Route short_body = route(std::string(100, 'x'), 200);
  // The server announces 100 bytes but sends 60, so libcurl reports a broken transfer and the 60
  // bytes are kept in the error's answer.
  short_body.short_by = 40;
  site_->routes.set("/short", short_body);
  fakes::Route stall = route(std::string(100, 'y'), 503, "Busy");
  stall.stall_after = 10;
  site_->routes.set("/stall", stall);
  fakes::Route slow = route("late");
  // Here the status line itself is held back, far beyond the 3 s limit; in "/stall" only the body
  // stops.
  slow.stall_ms = 60000;
  site_->routes.set("/slow", slow);

  HttpOptions options = trusted();
  options.total_timeout = 3s;  // the heads go out at once; only the bodies stall
  HttpClient client(options);
  auto cut = client.send({"GET", site_->url("/short?k=1"), {}, ""});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, HttpErrorKind::Transport);
  ASSERT_TRUE(cut.error().answer);
  EXPECT_EQ(cut.error().answer->status, 200);
  EXPECT_EQ(cut.error().answer->body, std::string(60, 'x'));
  EXPECT_TRUE(cut.error().text.starts_with("error reading response body for url (" + site_->url("/short") + "): "))
      << cut.error().text;

  auto stalled = client.send({"GET", site_->url("/stall"), {}, ""});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, HttpErrorKind::Timeout);
  ASSERT_TRUE(stalled.error().answer);
  EXPECT_EQ(stalled.error().answer->status, 503);
  EXPECT_EQ(stalled.error().answer->reason, "Busy");
  // The headers were complete before the body stalled, so they are kept along with status and
  // phrase.
  EXPECT_TRUE(find_header(stalled.error().answer->headers, "content-length"));

  auto late = client.send({"GET", site_->url("/slow"), {}, ""});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, HttpErrorKind::Timeout);
  // No status line means no answer, which lets a caller tell this time-out from the one above.
  EXPECT_FALSE(late.error().answer);

  // The address passes the https check, but nothing is expected to listen on port 1, so the
  // connection fails before any answer.
  auto refused = client.send({"GET", "https://127.0.0.1:1/", {}, ""});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().answer);
}

TEST(HttpText, StatusTextAndRedaction) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  // 306 lies in the redirect range but has no registered phrase, so it is shown like the
  // unassigned 599.
  EXPECT_EQ(status_text(306), "306 <unknown status code>");

  // Each pair is an address and its expected redacted form. The second keeps its '@' because it
  // comes after the path's first slash; the last is no URL and loses only what follows the '?'.
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@host.example/fw/RX_V2.BIN?sig=1#top", "https://host.example/fw/RX_V2.BIN"},
      {"https://host.example/a@b/c?x", "https://host.example/a@b/c"},
      {"https://host.example", "https://host.example"},
      {"not a url?token=1", "not a url"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(redact_url(url), shown) << url;

  EXPECT_TRUE(url_allowed("https://host.example/x", false));
  EXPECT_FALSE(url_allowed("http://127.0.0.1:1/x", false));
  EXPECT_TRUE(url_allowed("http://127.0.0.1:1/x", true));
  EXPECT_TRUE(url_allowed("http://localhost:1/x", true));
  EXPECT_FALSE(url_allowed("http://127.0.0.2:1/x", true));
  // The loopback flag adds http alone; other schemes stay refused.
  EXPECT_FALSE(url_allowed("ftp://host.example/x", true));
  EXPECT_FALSE(url_allowed("file:///etc/passwd", true));
  EXPECT_FALSE(url_allowed("", true));
}

}  // namespace
}  // namespace dz::platform
