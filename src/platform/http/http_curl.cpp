// HttpClient on libcurl (OpenSSL flavour). Redirects are followed here, hop by
// hop, so that every hop's address passes the same https check as the first.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fmt/format.h>
#include <memory>
#include <mutex>

#include "common/clock.hpp"
#include "common/text_trim.hpp"
#include "platform/http/http.hpp"

namespace dz::platform {
namespace {

// libcurl's global state has to be set up before the first easy handle is made. call_once lets
// clients be constructed on several threads: one does the work, the others wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Other 3xx codes, such as 300 and 304, are not followed and reach the caller as ordinary answers.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter keeps bytes above 0x7F from reaching tolower as negative values,
  // which would be undefined.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Blanks before a header's value are spaces and tabs; after it the line's
// own CR LF go too.
std::string_view header_trim(std::string_view text) {
  return text::trim_end(text::trim_start(text, text::Blanks::space_tab), text::Blanks::space_tab_line_end);
}

// What one hop collects while libcurl runs it.
struct Hop {
  // Each pass of send's loop makes a new Hop, so nothing collected from a redirect leaks into the
  // next answer. Options and sink are borrowed and must outlive the transfer.
  const HttpOptions* options = nullptr;
  HttpSink* sink = nullptr;
  bool follow_redirects = false;
  // The same instant is given to every hop, which is what makes the answer time-out span the whole
  // redirect chain.
  SteadyClock::time_point requested;  // the request's first hop was sent
  SteadyClock::time_point last_byte;  // of the final answer's body, from its headers' end
  bool answered = false;  // a status line arrived
  bool headers_done = false;
  bool final_headers_done = false;  // the headers of an answer that is neither interim nor a redirect
  bool is_redirect_hop = false;
  int status = 0;
  std::string reason;
  HttpHeaders headers;
  std::string body;
  // Set by a callback just before it makes libcurl give up. libcurl's own code would only say that
  // a callback failed, so send looks here for the real cause.
  std::optional<HttpErrorKind> abort_kind;
};

// libcurl calls this once for each header line, the blank closing line included. A status line
// resets the collection, a blank line judges the answer, and other lines are stored as fields.
// Returning anything but the line's length aborts the transfer, which is how the 0 results below
// stop it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 1xx answers too): the headers start over.
    hop->answered = true;
    hop->headers_done = false;
    hop->headers.clear();
    hop->reason.clear();
    std::string_view rest = header_trim(line);
    const size_t first = rest.find(' ');
    if (first == std::string_view::npos) return length;
    rest.remove_prefix(first + 1);
    // For "HTTP/1.1 404 Nothing Here" the rest is "404 Nothing Here": the second blank is at 3,
    // the code is "404" and the phrase "Nothing Here". "HTTP/2 200" has no second blank, so the
    // code takes the whole rest and the phrase stays empty.
    const size_t second = rest.find(' ');
    std::string_view code = rest.substr(0, second);
    int status = 0;
    std::from_chars(code.data(), code.data() + code.size(), status);
    hop->status = status;
    if (second != std::string_view::npos) hop->reason = std::string(header_trim(rest.substr(second + 1)));
    return length;
  }
  const std::string_view content = header_trim(line);
  if (content.empty()) {
    // An interim answer; "101 Switching Protocols" ends the answer instead
    // (no request here asks for it), so it is judged as a final one.
    if (hop->status >= 100 && hop->status < 200 && hop->status != 101) return length;
    hop->headers_done = true;
    // A redirect status without a Location header leads nowhere, so it counts as the final answer
    // and its body is kept.
    hop->is_redirect_hop = hop->follow_redirects && is_redirect(hop->status) &&
                           find_header(hop->headers, "location").has_value();
    if (hop->is_redirect_hop) return length;
    hop->final_headers_done = true;
    // The idle clock starts here, so waiting for the first body byte counts as idle time too.
    hop->last_byte = SteadyClock::now();
    std::optional<uint64_t> announced;
    if (auto value = find_header(hop->headers, "content-length")) {
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
      // The number counts only if it takes up the whole value: "1000" is used, "1000x" is ignored.
      // Without a usable length, on_body alone enforces the cap.
      if (ec == std::errc() && end == value->data() + value->size()) announced = n;
    }
    if (hop->sink) {
      if (hop->sink->on_answer && !hop->sink->on_answer(hop->status, hop->headers, announced)) {
        hop->abort_kind = HttpErrorKind::Stopped;
        return 0;
      }
    } else if (announced && *announced > hop->options->body_cap) {
      // Fails before any body byte is stored: with a cap of 1000, an announced 2000 stops here
      // while exactly 1000 goes on.
      hop->abort_kind = HttpErrorKind::TooLarge;
      return 0;
    }
    return length;
  }
  const size_t colon = content.find(':');
  if (colon == std::string_view::npos) return length;
  hop->headers.emplace_back(std::string(header_trim(content.substr(0, colon))), std::string(header_trim(content.substr(colon + 1))));
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t length = size * count;
  // A redirect's body is read and dropped. Claiming the full length lets the transfer end
  // normally, and neither the sink nor the cap sees these bytes.
  if (hop->is_redirect_hop) return length;
  // Bytes before a final answer's headers are no body of it.
  if (!hop->final_headers_done) {
    hop->abort_kind = HttpErrorKind::Stopped;
    return CURL_WRITEFUNC_ERROR;
  }
  hop->last_byte = SteadyClock::now();
  if (hop->sink) {
    if (hop->sink->on_data && !hop->sink->on_data(std::span<const char>(data, length))) {
      hop->abort_kind = HttpErrorKind::Stopped;
      return CURL_WRITEFUNC_ERROR;
    }
    return length;
  }
  // Checked before appending, so the kept body never grows past the cap. This also covers bodies
  // whose length was not announced.
  if (hop->body.size() + length > hop->options->body_cap) {
    hop->abort_kind = HttpErrorKind::TooLarge;
    return CURL_WRITEFUNC_ERROR;
  }
  hop->body.append(data, length);
  return length;
}

// libcurl calls this repeatedly during a transfer, even while no data moves, so a silent server is
// noticed as well. The check is periodic, so a time-out can fire somewhat late. A non-zero result
// aborts the transfer. Until the final headers are in, only the answer's wait applies; after that,
// only the idle one.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  const auto now = SteadyClock::now();
  const auto& options = *hop->options;
  // Interim answers, redirects and header lines that trickle in all count
  // against the answer's wait; only the final answer's body resets the idle one.
  if (!hop->final_headers_done && options.answer_timeout.count() > 0 && now - hop->requested >= options.answer_timeout) {
    hop->abort_kind = HttpErrorKind::Timeout;
    return 1;
  }
  if (hop->final_headers_done && options.idle_timeout.count() > 0 && now - hop->last_byte >= options.idle_timeout) {
    hop->abort_kind = HttpErrorKind::Timeout;
    return 1;
  }
  return 0;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const auto* options = static_cast<const HttpOptions*>(user);
  if (options->ca_file.empty()) return CURLE_OK;
  // The store belongs to the SSL context and is only borrowed. Loading the file adds to the
  // certificates already in it, so the system's CAs stay valid. An unreadable file fails the
  // connection instead of going on without it.
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (!store || X509_STORE_load_file(store, options->ca_file.c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct UrlParts {
  std::string scheme;
  std::string host;
};

// Uses libcurl's own URL parser, so the address check and the transfer read an address the same
// way. With flags of 0 no scheme is guessed: "host.example/x" fails to parse and gives nullopt.
std::optional<UrlParts> split_url(std::string_view url) {
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::string text(url);
  std::optional<UrlParts> parts;
  if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      // Lowered so that "HTTPS" or "LocalHost" match the plain comparisons in url_allowed.
      parts = UrlParts{lower(scheme), lower(host)};
    }
    // Both are freed on either path, as the scheme may have been fetched even when the host was
    // not; freeing null does nothing.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(handle);
  return parts;
}

// The text and address are taken as they are, so callers must redact both before passing them in.
HttpError error(HttpErrorKind kind, std::string text, std::string url) {
  HttpError out;
  out.kind = kind;
  out.text = std::move(text);
  out.url = std::move(url);
  return out;
}

}  // namespace

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {
  global_init();
  handle_ = curl_easy_init();
}

HttpClient::~HttpClient() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

// Each pass of the loop sends one request and then returns an error, returns the final answer, or
// sets url, method and body for the next hop. All passes and calls use the one easy handle, so a
// client must not run two sends at the same time.
HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request, HttpSink* sink) {
  CURL* curl = static_cast<CURL*>(handle_);
  // A handle that could not be created in the constructor shows up here, as an ordinary error.
  if (!curl) return std::unexpected(error(HttpErrorKind::Transport, "could not create the HTTP client", ""));
  const Deadline total = options_.total_timeout.count() > 0 ? Deadline::after(options_.total_timeout)
                                                            : Deadline(SteadyClock::time_point::max());
  // Copies, because a redirect may change all three while the caller's request stays as it was.
  std::string url = request.url;
  std::string method = request.method;
  std::string body = request.body;
  if (!url_allowed(url, options_.allow_loopback_http)) {
    return std::unexpected(error(HttpErrorKind::RefusedAddress,
                                 fmt::format("refused non-https address: {}", redact_url(url)), redact_url(url)));
  }
  const SteadyClock::time_point requested = SteadyClock::now();
  for (int hop_number = 0;; ++hop_number) {
    // Clears every option, including pointers to the previous pass's locals, but keeps open
    // connections for reuse.
    curl_easy_reset(curl);
    Hop hop;
    hop.options = &options_;
    hop.sink = sink;
    hop.follow_redirects = options_.redirects == RedirectPolicy::HttpsOnly;
    hop.requested = requested;
    hop.last_byte = SteadyClock::now();
    char error_buffer[CURL_ERROR_SIZE] = {0};

    std::unique_ptr<curl_slist, SlistFree> headers;
    auto append_header = [&](const std::string& line) {
      // curl_slist_append returns the list's head, or null on failure, in which case the old list
      // is still owned. On success the pointer is released before the reset, since the head is
      // usually the same and reset would otherwise free the list in use.
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (next) {
        (void)headers.release();
        headers.reset(next);
      }
    };
    // In libcurl's syntax "X-A;" sends the header with an empty value, whereas "X-A:" would remove
    // it.
    for (const auto& [name, value] : request.headers) append_header(value.empty() ? name + ";" : name + ": " + value);
    // A name with nothing after the colon suppresses libcurl's own header, so a large body is sent
    // without waiting for "100 Continue".
    append_header("Expect:");
    // libcurl gives a sent body a form type of its own accord; only the
    // caller's headers go out.
    if (!find_header(request.headers, "content-type")) append_header("Content-Type:");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // A second barrier behind url_allowed: libcurl itself refuses other protocols.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, options_.allow_loopback_http ? "http,https" : "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) {
      // Turns off libcurl's cached CA store, so on_ssl_context adds the file to a store made for
      // this connection and not to a shared one.
      curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &options_);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    if (options_.total_timeout.count() > 0) {
      // Each hop gets only what is left of the total: of 300 ms, a first hop taking 200 leaves
      // 100. The minimum is 1 because libcurl reads 0 as no limit.
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, total.remaining_ms())));
    }
    if (method == "GET") {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      // NOBODY also tells libcurl to expect no body; merely renaming the method to HEAD would
      // leave it waiting for one.
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // An empty POST or PUT still goes out with a length of 0, while an empty DELETE carries no
    // body at all.
    if (method != "GET" && method != "HEAD" && (!body.empty() || method == "POST" || method == "PUT")) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // libcurl does not copy these bytes, so body must stay unchanged until the transfer ends.
      // The explicit size lets it contain zero bytes.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }

    const CURLcode code = curl_easy_perform(curl);
    const std::string shown = redact_url(url);
    if (code != CURLE_OK) {
      // A final (not interim, not redirect) status line came before the failure.
      std::optional<HttpResponse> answer;
      if (hop.answered && hop.status >= 200 && !hop.is_redirect_hop) {
        answer.emplace();
        answer->status = hop.status;
        answer->reason = hop.reason;
        // Headers cut off halfway are left out, so a caller never takes a partial list for the
        // full one.
        if (hop.headers_done) answer->headers = hop.headers;
        answer->body = std::move(hop.body);
        answer->url = url;
      }
      const bool answered = answer.has_value();
      // Moves the kept answer into the error, so it can serve only one return; that is why
      // answered is stored beforehand.
      auto failed = [&](HttpErrorKind kind, std::string text) {
        HttpError out = error(kind, std::move(text), shown);
        out.answer = std::move(answer);
        return std::unexpected(std::move(out));
      };
      if (hop.abort_kind == HttpErrorKind::TooLarge) {
        return failed(HttpErrorKind::TooLarge, fmt::format("response body is larger than {} bytes", options_.body_cap));
      }
      if (hop.abort_kind == HttpErrorKind::Stopped) return failed(HttpErrorKind::Stopped, "request stopped");
      // libcurl refuses a header line past its own limit (100 KiB) as "Out
      // of memory": it is the site's answer that is too large.
      if (code == CURLE_OUT_OF_MEMORY && !hop.final_headers_done) {
        return failed(HttpErrorKind::TooLarge, fmt::format("the site's answer is too large for url ({})", shown));
      }
      const bool timed_out = hop.abort_kind == HttpErrorKind::Timeout || code == CURLE_OPERATION_TIMEDOUT;
      // The most specific text wins: the time-out, then libcurl's detailed message, then the
      // generic one for the code.
      std::string detail = timed_out              ? std::string("operation timed out")
                           : error_buffer[0] ? std::string(error_buffer)
                                             : std::string(curl_easy_strerror(code));
      // The library's own text may name the address with its query.
      if (auto at = detail.find(url); at != std::string::npos) detail.replace(at, url.size(), shown);
      const HttpErrorKind kind = timed_out ? HttpErrorKind::Timeout : HttpErrorKind::Transport;
      if (answered) {
        return failed(kind, fmt::format("error reading response body for url ({}): {}", shown, detail));
      }
      if (timed_out) return failed(kind, fmt::format("operation timed out for url ({})", shown));
      return failed(kind, fmt::format("error sending request for url ({}): {}", shown, detail));
    }
    // Any status ends here as success, 404 and 503 included; errors are kept for failed transfers.
    if (!hop.is_redirect_hop) {
      HttpResponse response;
      response.status = hop.status;
      response.reason = std::move(hop.reason);
      response.headers = std::move(hop.headers);
      response.body = std::move(hop.body);
      response.url = std::move(url);
      return response;
    }
    char* next = nullptr;
    // libcurl resolves a relative Location against the current address, so "/loop" arrives as a
    // full URL. The text belongs to the handle, so it is copied before the next reset.
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
    if (!next) {
      return std::unexpected(error(HttpErrorKind::RefusedRedirect, "redirect without a usable location", shown));
    }
    std::string target = next;
    if (!url_allowed(target, options_.allow_loopback_http)) {
      return std::unexpected(error(HttpErrorKind::RefusedRedirect,
                                   fmt::format("refused redirect to non-https address: {}", redact_url(target)),
                                   redact_url(target)));
    }
    // hop_number starts at 0, so with a limit of 10 ten redirects are followed and the eleventh is
    // refused, after eleven requests.
    if (hop_number + 1 > kMaxRedirects) {
      return std::unexpected(error(HttpErrorKind::RefusedRedirect,
                                   fmt::format("too many redirects for url ({})", shown), shown));
    }
    // A 303 always continues as GET without a body, and so does a POST after 301 or 302. 307 and
    // 308 repeat the method and body unchanged.
    if (hop.status == 303 || ((hop.status == 301 || hop.status == 302) && method == "POST")) {
      method = "GET";
      body.clear();
    }
    url = std::move(target);
  }
}

bool url_parses(std::string_view url) { return split_url(url).has_value(); }

bool url_allowed(std::string_view url, bool allow_loopback_http) {
  auto parts = split_url(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  if (parts->scheme != "http" || !allow_loopback_http) return false;
  // The parser gives an IPv6 host in brackets; the bare form is accepted as well.
  return parts->host == "127.0.0.1" || parts->host == "localhost" || parts->host == "[::1]" || parts->host == "::1";
}

std::string redact_url(std::string_view url) {
  std::string_view text = url;
  if (const size_t cut = text.find_first_of("?#"); cut != std::string_view::npos) text = text.substr(0, cut);
  std::string out(text);
  // Userinfo: between "scheme://" and the first '@' before the path.
  if (const size_t scheme_end = out.find("://"); scheme_end != std::string::npos) {
    const size_t authority = scheme_end + 3;
    const size_t path = out.find('/', authority);
    const size_t at = out.rfind('@', path == std::string::npos ? std::string::npos : path);
    if (at != std::string::npos && at >= authority && (path == std::string::npos || at < path)) {
      out.erase(authority, at + 1 - authority);
    }
  }
  return out;
}

std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name) {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

}  // namespace dz::platform
