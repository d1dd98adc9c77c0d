#include "downloads/manifest_fetch.hpp"

#include <fmt/format.h>

#include "platform/http/http.hpp"

namespace dz::downloads {

Result<std::string> fetch_manifest_body(const std::string& address, const config::SiteSettings& settings,
                                        std::chrono::milliseconds timeout, const ManifestFetchTexts& texts) {
  // A text that is no address at all cannot be sent: that is the "no answer" case.
  if (!platform::url_parses(address)) return Err(std::string(texts.unreachable));
  if (!platform::url_allowed(address, settings.allow_loopback_http)) {
    return Err(fmt::format(fmt::runtime(texts.https_required), platform::redact_url(address)));
  }
  platform::HttpOptions options;
  options.total_timeout = timeout;
  options.redirects = platform::RedirectPolicy::HttpsOnly;
  options.ca_file = settings.ca_file;
  options.allow_loopback_http = settings.allow_loopback_http;
  platform::HttpClient client(options);
  auto answer = client.send({"GET", address, {}, ""});
  if (!answer) {
    const platform::HttpError& failure = answer.error();
    if (failure.kind == platform::HttpErrorKind::RefusedRedirect) {
      return Err(fmt::format(fmt::runtime(texts.https_required), failure.url));
    }
    // No status line at all is no answer. An answer whose body broke off,
    // stalled past the time-out or is too large is judged by its status
    // first, then cannot be decoded.
    if (!failure.answer) return Err(std::string(texts.unreachable));
    if (failure.answer->status < 200 || failure.answer->status > 299) {
      return Err(fmt::format(fmt::runtime(texts.server_error), platform::status_text(failure.answer->status)));
    }
    return Err(fmt::format(fmt::runtime(texts.decode_failure), failure.text));
  }
  if (answer->status < 200 || answer->status > 299) {
    return Err(fmt::format(fmt::runtime(texts.server_error), platform::status_text(answer->status)));
  }
  return std::move(answer->body);
}

}  // namespace dz::downloads
