// The page's two schemes in the web view: "dezizovav://app/" answers the
// embedded page files under the content security policy, "dzasset://" the
// files of the captures folder only; and the web view's policy decisions
// (navigations stay on the page's origin, no new windows, no permissions).
#include <fstream>
#include <iterator>

#include "platform/desktop/webview_host_gtk.hpp"
#include "platform/desktop/webview_scope.hpp"

namespace dz::platform {
namespace {

// Answers a scheme request with a status, headers and a body held in memory. An empty policy
// leaves out the Content-Security-Policy header, as the asset answers do.
void finish_with(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
                 std::string_view type, const std::string& policy) {
  // The bytes are copied out of the body, because the web view may read the stream after this
  // function has returned and the string is gone.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  // A string_view need not end in a null byte, which the C calls below rely on.
  const std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // Keeps the web view from guessing another type than the one declared.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only this function's own references; the request and response hold what they still
  // need.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// Both handlers get this host as a bare pointer with no destroy notify, so the host must outlive
// any request the context can still deliver.
void Host::register_schemes(WebKitWebContext* web) {
  webkit_web_context_register_uri_scheme(web, std::string(kAppScheme).c_str(), &Host::on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(web, std::string(kAssetScheme).c_str(), &Host::on_asset_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Marked secure so that loads over these schemes do not count as insecure content within the
  // page.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  // Only the page's own scheme is opened to CORS requests; the asset scheme is left out.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
}

void Host::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<Host*>(self);
  // Taken before the lookup because the error answers carry the policy as well.
  const std::string policy = host->context_.policy.text();
  const std::string key = page_key(webkit_uri_scheme_request_get_uri(request), host->context_.window.page);
  // An empty key is not looked up and ends in the same 404 as a key with no embedded file.
  const auto* asset = key.empty() ? nullptr : embedded_ui::find_asset(host->context_.assets, key);
  if (!asset) {
    finish_with(request, 404, "Not Found", "not found", "text/plain; charset=utf-8", policy);
    return;
  }
  auto bytes = embedded_ui::decompress_asset(*asset);
  if (!bytes) {
    finish_with(request, 500, "Internal Server Error", bytes.error(), "text/plain; charset=utf-8", policy);
    return;
  }
  finish_with(request, 200, "OK", std::move(*bytes), embedded_ui::media_type_for(key), policy);
}

// Serves a file only after the scope check has allowed it. A path the check does not find gets
// 404, any other refusal 403, both with an empty body.
void Host::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<Host*>(self);
  const std::string path = asset_path(webkit_uri_scheme_request_get_uri(request));
  const ScopeDecision decision = check_asset_scope(host->context_.scope.root(), path);
  if (decision.verdict != ScopeVerdict::Allowed) {
    const bool missing = decision.verdict == ScopeVerdict::NotFound;
    finish_with(request, missing ? 404 : 403, missing ? "Not Found" : "Forbidden", "", "text/plain", {});
    return;
  }
  // Opens the file the scope check returned, not the path taken from the request, so that what is
  // read is what was checked.
  std::ifstream in(decision.file, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened, for instance one deleted since the check, leaves the fail bit
  // set without end-of-file and gets 404. An empty file opens normally and gets 200 with an empty
  // body.
  if (!in.good() && !in.eof()) {
    finish_with(request, 404, "Not Found", "", "text/plain", {});
    return;
  }
  finish_with(request, 200, "OK", std::move(body), embedded_ui::media_type_for(decision.file.string()), {});
}

// Returning TRUE tells WebKit the decision has been made here; FALSE leaves it to the default
// handling.
gboolean Host::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
  // Covers links and scripts that ask for another window: the request is dropped, not redirected
  // into the current view.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A navigation without a URI is refused like one that leaves the page's origin.
    if (!uri || !is_app_origin(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // the default: use
}

// Every kind of permission request is denied without looking at it, and TRUE stops the default
// handler from deciding again.
gboolean Host::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace dz::platform
