/*
 * Signs a user in and out of the account service over HTTP, checks a kept token and opens the
 * account web page. A network call first settles on a base, has it passed by check_service_base,
 * and then judges what send() gives in a fixed order: no answer, then the status, then the body.
 * Sign-in chains two requests, since the lookup's answer picks the base for the login POST. The
 * `unreachable` flag of LoginFailure decides whether the lookup base gets a second try. JSON
 * bodies are read by the readers in account_records, whose detailed error texts are replaced here
 * by one fixed decoding text.
 */
#include "cloud/account_client.hpp"

#include <fmt/format.h>

#include "cloud/decode_failure.hpp"
#include "common/text_trim.hpp"

namespace dz::cloud {
namespace {

using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpResponse;

// The '=' is part of the prefix, so a longer cookie name that starts alike does not match.
constexpr std::string_view kCookiePrefix = "varnel_session=";

// A 3xx counts as a refusal: a 302 ends as an error text naming that status.
bool is_success(int status) { return status >= 200 && status <= 299; }

// Works by byte range and not by locale, so the bytes of multi-byte UTF-8 characters pass through
// unchanged.
std::string lower_ascii(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Tab and 0x20 to 0x7E pass. One byte of 0x80 or more, as in UTF-8 "é" (C3 A9), fails the whole
// value; an empty value passes.
bool visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// What one request gave when an answer arrived: the answer, and whether its
// body was read whole. A body that broke off, stalled past the time-out or
// was too large leaves the status line (and the headers once complete).
struct Received {
  HttpResponse answer;
  // When false, the status can still be judged but the body must not be parsed; read_whole keeps
  // to this.
  bool body_read = true;
};

// Nothing when no answer arrived at all: not sent, no connection or TLS, or
// the time-out before the status line.
std::optional<Received> send(HttpClient& client, std::string method, std::string url, platform::HttpHeaders headers,
                             std::string body = {}) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  auto sent = client.send(request);
  if (sent) return Received{std::move(*sent), true};
  // A failed send may still carry the part of the answer that arrived. Without one, callers report
  // the service as out of reach.
  if (!sent.error().answer) return std::nullopt;
  Received partial{std::move(*sent.error().answer), false};
  // account_api_error parses the body without looking at body_read. An emptied body makes it fall
  // back to the status text instead of parsing a fragment.
  partial.answer.body.clear();
  return partial;
}

// The body read by `reader` when it arrived whole; a body that did not is a
// failure whatever it holds (its caller gives the decoding text).
template <class Reader>
auto read_whole(const Received& received, Reader reader) -> decltype(reader(received.answer.body)) {
  if (!received.body_read) return Err(std::string(kDecodeFailure));
  return reader(received.answer.body);
}

// The order of the checks settles which text a faulty answer gets: a 200 with neither cookie nor
// user reports the absent session. No answer at all is the one case that sets `unreachable`, which
// auth_login reads to decide on a second try. The session keeps `base`, so later calls can go to
// the site that issued the token.
std::expected<AuthSession, LoginFailure> post_login(HttpClient& client, const std::string& base,
                                                    const std::string& body) {
  auto received = send(client, "POST", base + "/api/auth/login", {{"Content-Type", "application/json"}}, body);
  if (!received) return std::unexpected(LoginFailure{"无法连接 Varnel 账号服务，请检查网络后重试", true});
  const HttpResponse& answer = received->answer;
  if (!is_success(answer.status)) return std::unexpected(LoginFailure{account_api_error(answer), false});
  auto token = session_token_from_cookies(answer.headers);
  if (!token) return std::unexpected(LoginFailure{"账号服务未返回会话信息", false});
  auto envelope = read_whole(*received, read_user_envelope);
  if (!envelope) return std::unexpected(LoginFailure{fmt::format("账号服务响应解析失败：{}", kDecodeFailure), false});
  // {"user":null} and a body without "user" both end here; a user of the wrong shape has already
  // failed as a decoding error above.
  if (!envelope->user) return std::unexpected(LoginFailure{"账号服务未返回用户信息", false});
  return AuthSession{std::move(*envelope->user), std::move(*token), base};
}

}  // namespace

// "///" is not blank, so it gives an empty base and not the global site.
std::string account_base_url(const std::optional<std::string>& api_base, const CloudSites& sites) {
  if (api_base && !text::trim(*api_base, text::Blanks::unicode).empty()) return trim_base(*api_base);
  return trim_base(sites.global);
}

std::string choose_login_base(const AccountLookup& lookup, std::string_view lookup_base, const CloudSites& sites) {
  const std::string named = trim_base(lookup.auth_base_url);
  if (!named.empty() && (named == sites.china || named == sites.global)) return named;
  const std::string region = lower_ascii(std::string(text::trim(lookup.home_region, text::Blanks::unicode)));
  if (region == "cn" || region == "china") return sites.china;
  if (region == "global") return sites.global;
  return std::string(lookup_base);
}

// Absent locale and time zone go out as "" and are not left out. Identifier and password are sent
// untrimmed.
std::string login_request_json(const LoginArgs& args) {
  Json body = Json::object();
  body["identifier"] = args.identifier;
  body["locale"] = args.locale.value_or("");
  body["password"] = args.password;
  body["timezone"] = args.timezone.value_or("");
  return to_compact(body);
}

std::string form_encode(std::string_view text) {
  std::string out;
  // Unsigned, so that bytes above 0x7F stay positive for the two-digit hex form: "é" gives %C3%A9.
  // Since a space becomes '+', a real '+' has to become %2B.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::optional<std::string> session_token_from_cookies(const platform::HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    // The header name is matched in any case, the cookie name exactly. An unsuitable header is
    // skipped and the search goes on.
    if (lower_ascii(name) != "set-cookie" || !visible_ascii(value)) continue;
    if (!value.starts_with(kCookiePrefix)) continue;
    const std::string_view rest = std::string_view(value).substr(kCookiePrefix.size());
    // Without a ';', find gives npos and substr takes the rest: "varnel_session=tail" gives
    // "tail".
    return std::string(rest.substr(0, rest.find(';')));
  }
  return std::nullopt;
}

std::string account_api_error(const HttpResponse& answer) {
  const std::string fallback = fmt::format("账号服务返回错误：{}", platform::status_text(answer.status));
  auto error = read_api_error(answer.body);
  if (!error) return fallback;
  // Reached only when the body was readable as an error object: a 404 with {"error":"x"} gives
  // this text, a 404 with an HTML page gives the status text.
  if (answer.status == 404 || error->code == "USER_NOT_REGISTERED") return "该账号还没有注册，请先注册";
  // Trimming serves the blank test alone; the service's text is returned with its own blanks.
  if (error->error && !text::trim(*error->error, text::Blanks::unicode).empty()) return *error->error;
  return fallback;
}

Result<std::string> account_page_url(std::string_view mode, const CloudSites& sites) {
  std::string_view query;
  if (mode == "register") query = "auth=register";
  else if (mode == "forgot") query = "mode=forgot";
  else return Err("账号页面类型无效");
  // Both pages live on the global site, whatever the account's region.
  return fmt::format("{}/account?{}", sites.global, query);
}

Result<AuthSession> auth_login(const LoginArgs& args, const CloudTimings& timings) {
  const CloudSites sites = cloud_sites();
  const std::string lookup_base = account_base_url(args.api_base, sites);
  // Done before a client exists, so a refused base sends nothing.
  if (auto allowed = check_service_base(lookup_base, sites); !allowed) return Err(std::move(allowed.error()));
  HttpClient client(cloud_http_options(sites, timings.account_request));

  auto received = send(client, "GET", fmt::format("{}/api/auth/account-lookup?identifier={}", lookup_base,
                                                  form_encode(args.identifier)),
                       {});
  if (!received) return Err("无法查询 Varnel ID 账号归属，请检查网络后重试");
  if (!is_success(received->answer.status)) return Err(account_api_error(received->answer));
  auto lookup = read_whole(*received, read_account_lookup);
  if (!lookup) return Err(fmt::format("账号归属响应解析失败：{}", kDecodeFailure));

  // Needs no check_service_base of its own: the choice is one of the two configured sites or
  // lookup_base, which was checked above.
  const std::string login_base = choose_login_base(*lookup, lookup_base, sites);
  const std::string body = login_request_json(args);
  auto session = post_login(client, login_base, body);
  // A refusal or a broken answer from the home site is final, so the password is not sent on to a
  // second site. With equal bases a retry would just repeat the same request.
  if (!session && session.error().unreachable && login_base != lookup_base) {
    session = post_login(client, lookup_base, body);
  }
  if (!session) return Err(std::move(session.error().message));
  return std::move(*session);
}

// Three outcomes: an error when the state could not be learned, an empty optional when nobody is
// signed in, else the user. A blank token counts as not signed in and sends nothing.
Result<std::optional<AuthUser>> auth_session(const std::optional<std::string>& api_base, const std::string& token,
                                             const CloudTimings& timings) {
  if (text::trim(token, text::Blanks::unicode).empty()) return std::optional<AuthUser>{};
  const CloudSites sites = cloud_sites();
  const std::string base = account_base_url(api_base, sites);
  if (auto allowed = check_service_base(base, sites); !allowed) return Err(std::move(allowed.error()));
  HttpClient client(cloud_http_options(sites, timings.account_request));
  auto received = send(client, "GET", base + "/api/session", {{"Authorization", bearer_value(token)}});
  if (!received) return Err("无法恢复 Varnel ID 登录状态");
  // Has to come before the success test, which would turn an expired sign-in into an error.
  if (received->answer.status == 401) return std::optional<AuthUser>{};
  if (!is_success(received->answer.status)) return Err(account_api_error(received->answer));
  auto envelope = read_whole(*received, read_user_envelope);
  if (!envelope) return Err(fmt::format("账号状态解析失败：{}", kDecodeFailure));
  return std::move(envelope->user);
}

Status auth_logout(const std::optional<std::string>& api_base, const std::string& token,
                   const CloudTimings& timings) {
  if (text::trim(token, text::Blanks::unicode).empty()) return {};
  const CloudSites sites = cloud_sites();
  const std::string base = account_base_url(api_base, sites);
  if (auto allowed = check_service_base(base, sites); !allowed) return allowed;
  HttpClient client(cloud_http_options(sites, timings.account_request));
  // No body and so no body type: only the bearer header goes out.
  auto received = send(client, "POST", base + "/api/auth/logout", {{"Authorization", bearer_value(token)}});
  if (!received) return Err("退出登录请求失败");
  // A 401 means the token is no longer valid, which is what sign-out wants. The body is not looked
  // at, so one that broke off does no harm.
  if (is_success(received->answer.status) || received->answer.status == 401) return {};
  return Err(account_api_error(received->answer));
}

Status open_account_page(std::string_view mode, platform::Launcher& launcher) {
  auto url = account_page_url(mode, cloud_sites());
  if (!url) return Err(std::move(url.error()));
  if (auto opened = launcher.open_url(*url); !opened) {
    // The launcher's text ends "(os error N)"; the user sees the number.
    int number = 0;
    const std::string& text = opened.error();
    // The last match is taken, in case the phrase also occurs earlier in the text. 10 is the
    // length of "(os error ", and atoi stops at the ')': "(os error 2)" gives 2. Without the
    // phrase the number stays 0.
    if (auto at = text.rfind("(os error "); at != std::string::npos) {
      number = std::atoi(text.c_str() + at + 10);
    }
    return Err(fmt::format("无法打开默认浏览器，请检查 Windows 默认浏览器或 https 协议关联（ShellExecute={}）", number));
  }
  return {};
}

}  // namespace dz::cloud
