#pragma once
// One blocking HTTPS request at a time. Only https addresses are sent (plain
// http to 127.0.0.1 or localhost only when the caller allows loopback http, for
// tests); TLS is always verified against the system's CAs plus an optional CA
// file; no cookies are stored; proxies come from the environment. Every URL
// that reaches an error text goes through redact_url first.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dz::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

enum class RedirectPolicy {
  None,       // a 3xx answer is the answer
  HttpsOnly,  // follow up to kMaxRedirects hops, each to an allowed address
};

inline constexpr int kMaxRedirects = 10;

struct HttpOptions {
  // Whole request, from connecting to the last body byte; zero means none.
  std::chrono::milliseconds total_timeout{0};
  // From sending the request to the end of the final answer's headers, across
  // redirect hops; interim (1xx) answers and header lines count for nothing.
  // Zero means none.
  std::chrono::milliseconds answer_timeout{0};
  // Longest time without a received body byte once the final answer's headers
  // are in; zero means none.
  std::chrono::milliseconds idle_timeout{0};
  // Largest body kept in memory (announced or received); larger is TooLarge.
  size_t body_cap = 8u << 20;
  RedirectPolicy redirects = RedirectPolicy::None;
  // Extra trusted CA certificates (PEM), beside the system's; empty for none.
  std::string ca_file;
  // Allows http:// to 127.0.0.1, ::1 and localhost (test settings only).
  bool allow_loopback_http = false;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // sent in this order
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::string reason;    // the phrase the server sent, possibly empty
  HttpHeaders headers;   // every header in order, repeats kept
  std::string body;      // empty when a sink took the body
  std::string url;       // the address that answered (after redirects)
};

enum class HttpErrorKind {
  RefusedAddress,   // not https (nor allowed loopback http)
  RefusedRedirect,  // a redirect to a refused address, or too many hops
  Timeout,          // a time-out of the options ran out
  TooLarge,         // the body is above the cap
  Stopped,          // the sink or the stop check asked to stop
  Transport,        // connection, TLS, protocol or any other failure
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transport;
  std::string text;  // English description; URLs redacted
  std::string url;   // the redacted address concerned
  // The final answer as far as it arrived, when its status line came before
  // the failure (its headers or body could not be read or finished): status
  // and phrase, the headers once they were complete, the body bytes kept so
  // far. Empty when no answer arrived at all.
  std::optional<HttpResponse> answer;
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

// Streams a body instead of keeping it. on_answer sees the final answer's
// status line and headers before any body byte (redirect hops are never shown);
// returning false stops. on_data gets each received block; false stops.
struct HttpSink {
  std::function<bool(int status, const HttpHeaders& headers, std::optional<uint64_t> content_length)> on_answer;
  std::function<bool(std::span<const char> block)> on_data;
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request; a status of any value is a response. With a sink the
  // body goes to it and the response's body stays empty; the cap applies only
  // to a body kept in memory.
  HttpResult<HttpResponse> send(const HttpRequest& request, HttpSink* sink = nullptr);

  const HttpOptions& options() const { return options_; }

 private:
  HttpOptions options_;
  void* handle_ = nullptr;  // the libcurl easy handle, reused between requests
};

// "404 Not Found"; a code without a registered phrase: "599 <unknown status code>".
std::string status_text(int code);
// The registered phrase, or nullopt.
std::optional<std::string_view> standard_reason(int code);

// The address without userinfo, query and fragment. Text that is not a URL
// loses everything from its first '?' or '#'.
std::string redact_url(std::string_view url);

// Whether the address may be sent: https, or loopback http when allowed.
bool url_allowed(std::string_view url, bool allow_loopback_http);
// Whether the text is an absolute URL with a scheme and a host at all.
bool url_parses(std::string_view url);

// Header value by case-insensitive name (the first one), or nullopt.
std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name);

}  // namespace dz::platform
