#pragma once
// The account client: sign-in (lookup of the account's home site, then the
// sign-in there, falling back once to the lookup base when that site cannot
// be reached), the session check, sign-out and the account web page. Holds
// nothing between calls; the password and the token live only for the call
// and are never logged, stored or put into a text.
#include <optional>
#include <string>
#include <string_view>

#include "cloud/account_records.hpp"
#include "cloud/cloud_sites.hpp"
#include "cloud/cloud_timings.hpp"
#include "common/result.hpp"
#include "platform/http/http.hpp"
#include "platform/process/launcher.hpp"

namespace dz::cloud {

struct LoginArgs {
  std::optional<std::string> api_base;
  std::string identifier;
  std::string password;
  std::optional<std::string> locale;
  std::optional<std::string> timezone;
};

struct LoginFailure {
  std::string message;
  bool unreachable = false;  // no HTTP answer arrived
};

// A present, non-blank base, else the global site; trimmed of white space and
// of every trailing '/'.
std::string account_base_url(const std::optional<std::string>& api_base, const CloudSites& sites);

// The sign-in base: `auth_base_url` when it is one of the two sites exactly,
// else the site `home_region` names ("cn"/"china", "global"), else the lookup base.
std::string choose_login_base(const AccountLookup& lookup, std::string_view lookup_base, const CloudSites& sites);

// {"identifier","locale","password","timezone"} compactly, UTF-8 unescaped.
std::string login_request_json(const LoginArgs& args);

// application/x-www-form-urlencoded form of one value.
std::string form_encode(std::string_view text);

// The first Set-Cookie value of visible ASCII that begins "varnel_session=":
// its text up to the first ';'.
std::optional<std::string> session_token_from_cookies(const platform::HttpHeaders& headers);

// The text of a refused answer.
std::string account_api_error(const platform::HttpResponse& answer);

// The account page's address for "register" or "forgot"; else "账号页面类型无效".
Result<std::string> account_page_url(std::string_view mode, const CloudSites& sites);

Result<AuthSession> auth_login(const LoginArgs& args, const CloudTimings& timings = {});
Result<std::optional<AuthUser>> auth_session(const std::optional<std::string>& api_base, const std::string& token,
                                             const CloudTimings& timings = {});
Status auth_logout(const std::optional<std::string>& api_base, const std::string& token,
                   const CloudTimings& timings = {});
Status open_account_page(std::string_view mode, platform::Launcher& launcher);

}  // namespace dz::cloud
