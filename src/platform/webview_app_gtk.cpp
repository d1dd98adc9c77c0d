// The desktop host on GTK 3, WebKitGTK 4.1 and Ayatana AppIndicator.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "platform/credential_store.hpp"
#include "platform/webview_app.hpp"
#include "platform/webview_bridge.hpp"
#include "platform/webview_command_thread.hpp"
#include "platform/webview_scope.hpp"

namespace dz::platform {
namespace {

// Hosts a web page in a GTK window and connects its script to native code. WebviewAppBuilder::run
// creates a Host, has it build the window, runs the setup step and then the main loop. The Host
// answers requests for two URI schemes and sorts bridge messages into commands, dialogs and
// credential calls, the first and last of which run on their own threads. Replies and events from
// any thread return to the page through post_main, which holds the Host weakly and drops the
// script if the Host is gone.
constexpr std::string_view kTokenName = "dezizovav.authToken";

// Runs `fn` on the GTK main loop, always later (never inside the caller).
void post_main(std::function<void()> fn) {
  using Fn = std::function<void()>;
  // Adding an idle source is allowed from any thread, which is what lets worker threads reach the
  // GTK loop. G_PRIORITY_DEFAULT ranks above the usual idle priority, so a posted call does not
  // wait behind redraws.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<Fn*>(p))();
        // The source runs once. Removing it triggers the destroy callback, which frees the heap
        // copy of the function together with its captures.
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer p) { delete static_cast<Fn*>(p); });
}

// A JSON string; bytes that are not UTF-8 (a file name from the system, say)
// become U+FFFD instead of failing.
std::string json_string(std::string_view text) {
  // The result includes the quotes, so abc becomes a five-character JSON text that can go straight
  // into a reply. The default error handler would throw on bytes that are not UTF-8.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

class Host;

// Events to the page from any thread, carried to the GTK main loop.
class LoopSink final : public EventSink {
 public:
  explicit LoopSink(std::weak_ptr<Host> host) : host_(std::move(host)) {}
  void emit(std::string_view event, const Json& payload) override;

 private:
  // Weak because the Host owns its sink through sink_; a shared pointer here would form a cycle
  // that keeps both alive.
  std::weak_ptr<Host> host_;
};

// The application and its single window are one object, so get_window and app both hand back this
// Host. It has to be owned by a shared_ptr: weak_from_this gives an empty pointer otherwise, and
// exit and replies would silently do nothing.
class Host final : public WebviewApp, public WebviewWindow, public std::enable_shared_from_this<Host> {
 public:
  Host(config::AppContext context, bool dialogs, std::function<void(WebviewWindow&, WindowEvent&)> window_event,
       std::function<void(InvokeCall)> invoke)
      : context_(std::move(context)),
        dialogs_(dialogs),
        window_event_(std::move(window_event)),
        invoke_(std::move(invoke)) {}

  // After a normal run the Host is kept for good, so this destructor matters when run returns
  // early because the window or the setup step failed.
  ~Host() override {
    if (indicator_) g_object_unref(indicator_);
    remove_tray_files();
  }

  // The icon file handed to the indicator lives only as long as the run.
  void remove_tray_files() {
    // An empty path means that no folder was made or that it is already gone, which makes a second
    // call harmless.
    if (tray_dir_.empty()) return;
    // The error_code overload reports failure without throwing; an exception leaving the
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(tray_dir_, ec);
    tray_dir_.clear();
  }

  Status create_window();
  // Call this on the main loop only. No callback is given, so the script's result and errors are
  // dropped, and before create_window has made the view the call does nothing.
  void evaluate(const std::string& script) {
    if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  int exit_code() const { return exit_code_; }
  CommandThread& commands() { return commands_; }
  CommandThread& credentials() { return credentials_; }
  // Returned by reference so that run can fill it in: the sink needs a weak pointer to the Host,
  // which exists only after construction.
  std::shared_ptr<LoopSink>& sink() { return sink_; }

  // WebviewApp
  WebviewWindow* get_window(std::string_view label) override {
    // Gives null for any other label, and for the right one until create_window has made the
    // window.
    return window_ && label == context_.window.label ? this : nullptr;
  }
  // May be called from any thread and returns before the loop stops. The first call wins: exit(3)
  // followed by exit(0) ends with code 3. Posting also makes a call from the setup step work,
  // since it then runs once gtk_main has started.
  void exit(int code) override {
    std::weak_ptr<Host> weak = weak_from_this();
    post_main([weak, code] {
      if (auto host = weak.lock(); host && !host->quitting_) {
        host->quitting_ = true;
        host->exit_code_ = code;
        gtk_main_quit();
      }
    });
  }
  Status add_tray_icon(const TrayIconSpec& spec) override;
  bool tray_available() override;
  // Valid only after run has stored the sink, which it does before create_window and the setup
  // step.
  EventSink& events() override { return *sink_; }
  const config::AppContext& context() const override { return context_; }

  // WebviewWindow
  std::string_view label() const override { return context_.window.label; }
  WebviewApp& app() override { return *this; }
  Status show() override {
    gtk_widget_show_all(window_);
    return {};
  }
  Status unminimize() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  }
  // Presenting also shows a hidden window and restores a minimized one, besides raising it.
  Status set_focus() override {
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  // The window is hidden, not destroyed, so window_ and the loaded page stay valid and show can
  // bring them back.
  Status hide() override {
    gtk_widget_hide(window_);
    return {};
  }

 private:
  // The handlers are static because GLib calls plain C functions; those that need the Host get it
  // back from the user data pointer.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);
  static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_tray_item(GtkMenuItem* item, gpointer self);

  void handle_message(const BridgeMessage& message);
  void run_dialog(const BridgeMessage& message, std::function<void(bool, std::string)> reply);
  std::function<void(bool, std::string)> reply_for(const Json& id);

  config::AppContext context_;
  bool dialogs_;
  std::function<void(WebviewWindow&, WindowEvent&)> window_event_;
  std::function<void(InvokeCall)> invoke_;
  std::shared_ptr<LoopSink> sink_;
  GtkWidget* window_ = nullptr;
  // Not an owned reference: once the view is added to the window, the window keeps it alive.
  WebKitWebView* view_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  // A copy of the whole spec, because on_tray_item calls its on_menu long after add_tray_icon has
  // returned.
  TrayIconSpec tray_;
  std::filesystem::path tray_dir_;
  // Read and written only inside functions posted to the main loop, so it needs no lock.
  bool quitting_ = false;
  int exit_code_ = 0;
  CommandThread commands_;
  // The credential storage may wait for the user to unlock it: its calls get a
  // thread of their own, in order, so that commands never queue behind a prompt.
  CommandThread credentials_;
};

void LoopSink::emit(std::string_view event, const Json& payload) {
  // The script text is built on the caller's thread, so the payload need not outlive this call.
  // The lambda copies the weak pointer instead of capturing the sink itself.
  std::string script = event_script(event, payload);
  post_main([host = host_, script = std::move(script)] {
    if (auto h = host.lock()) h->evaluate(script);
  });
}

void finish_with(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
                 std::string_view type, const std::string& policy) {
  // The bytes are copied, so the response does not depend on the lifetime of body while WebKit
  // reads the stream.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // An empty policy leaves the header out; asset answers use this, page answers pass the
  // configured policy.
  if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the references made here. The request and response hold their own for as long
  // as they still need the data.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void Host::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<Host*>(self);
  // The policy goes out with every page answer, the 404 and 500 ones included.
  const std::string policy = host->context_.policy.text();
  const std::string key = page_key(webkit_uri_scheme_request_get_uri(request), host->context_.window.page);
  // An empty key means the address names no page, and it ends in the same 404 as an asset that is
  // not embedded.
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

void Host::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<Host*>(self);
  const std::string path = asset_path(webkit_uri_scheme_request_get_uri(request));
  // The scope check decides before anything is opened, and the read below uses the file from the
  // decision, not the path from the request. Keep it that way, so that the file checked is the
  // file read.
  const ScopeDecision decision = check_asset_scope(host->context_.scope.root(), path);
  if (decision.verdict != ScopeVerdict::Allowed) {
    // Only NotFound becomes 404; any other refusal is answered with 403.
    const bool missing = decision.verdict == ScopeVerdict::NotFound;
    finish_with(request, missing ? 404 : 403, missing ? "Not Found" : "Forbidden", "", "text/plain", {});
    return;
  }
  std::ifstream in(decision.file, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A failed open sets failbit without eofbit, so both tests fail and the answer is 404. Reading
  // through stream buffer iterators leaves the stream state good, so an empty file still gives
  // 200.
  if (!in.good() && !in.eof()) {
    finish_with(request, 404, "Not Found", "", "text/plain", {});
    return;
  }
  finish_with(request, 200, "OK", std::move(body), embedded_ui::media_type_for(decision.file.string()), {});
}

gboolean Host::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
  // Links and scripts that ask for a new window are dropped, since the host has just this one
  // view. Returning TRUE tells WebKit that the decision has been made here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A missing address is treated like a foreign one, so a navigation goes ahead only when its
    // origin is known to be the application's.
    if (!uri || !is_app_origin(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // the default: use
}

gboolean Host::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Requests such as camera, location or notifications are refused without asking the user; TRUE
  // keeps the default handler from running.
  webkit_permission_request_deny(request);
  return TRUE;
}

// Makes the one-call answer to a message. It captures the id by value and the Host weakly, so it
// can be kept and called later from any thread. The text must already be JSON, which is why
// callers wrap plain strings in json_string and pass null or true as they are.
std::function<void(bool, std::string)> Host::reply_for(const Json& id) {
  std::weak_ptr<Host> weak = weak_from_this();
  return [weak, id](bool ok, std::string json_text) {
    std::string script = reply_script(id, ok, json_text);
    post_main([weak, script = std::move(script)] {
      if (auto host = weak.lock()) host->evaluate(script);
    });
  };
}

void Host::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* host = static_cast<Host*>(self);
  // Calls are taken only while the view shows the page's own origin; the
  // policy keeps frames of other origins out of it and navigations away are refused.
  const char* current = host->view_ ? webkit_web_view_get_uri(host->view_) : nullptr;
  if (!current || !is_app_origin(current)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The page has to send its message as JSON text; a script object is ignored.
  if (!jsc_value_is_string(value)) return;
  // The returned copy belongs to the caller and is freed right after parsing. It can be null, in
  // which case an empty string goes to the parser.
  gchar* text = jsc_value_to_string(value);
  auto message = parse_bridge_message(text ? text : "");
  g_free(text);
  // Without a parsed message there is no id to answer, so the problem is only logged.
  if (!message) {
    g_warning("bridge: %s", message.error().c_str());
    return;
  }
  host->handle_message(*message);
}

// Runs on the main loop and returns at once: each kind of message is either refused, posted to a
// thread or shown as a dialog that answers later.
void Host::handle_message(const BridgeMessage& message) {
  auto reply = reply_for(message.id);
  switch (message.kind) {
    case BridgeKind::Invoke: {
      // The call carries a plain pointer to the Host. It stays valid for commands that outlast the
      // loop because run never frees the Host after a normal run.
      InvokeCall call{message.cmd, message.args, std::move(reply), this};
      // The lambda is mutable so that it can move the stored call into the handler, which then
      // owns the reply.
      commands_.post([handler = invoke_, call = std::move(call)]() mutable {
        if (handler) {
          handler(std::move(call));
        } else {
          call.reply(false, json_string("Command " + call.cmd + " not found"));
        }
      });
      return;
    }
    case BridgeKind::Dialog:
      // Two conditions must hold: the builder had dialogs() called, and the grant allows this
      // operation. A refusal still replies, so the page is not left waiting.
      if (!dialogs_ || !context_.grant.allows("dialog", message.op)) {
        reply(false, json_string("dialog." + message.op + " not allowed"));
        return;
      }
      run_dialog(message, std::move(reply));
      return;
    case BridgeKind::Credential: {
      // One credential name is accepted, whatever the grant says. A get for the name other is
      // answered with: credential.get not allowed for other.
      if (message.name != kTokenName || !context_.grant.allows("credential", message.op)) {
        reply(false, json_string("credential." + message.op + " not allowed for " + message.name));
        return;
      }
      // The secret service may be slow or ask the user to unlock: off the event
      // loop and off the command thread.
      credentials_.post([op = message.op, name = message.name, value = message.value, reply = std::move(reply)] {
        if (op == "get") {
          // There are three outcomes: an error fails the reply, a missing entry succeeds with
          // null, and a found one succeeds with its text. The page can thus tell absent from
          // unreadable.
          auto read = credential_read(name);
          if (!read) return reply(false, json_string(read.error()));
          return reply(true, *read ? json_string(**read) : "null");
        }
        // A set without a value is an error, not an empty entry. Whatever is neither get nor set
        // goes to credential_remove, so a new operation needs its own branch before this.
        Status done = op == "set" ? (value ? credential_write(name, *value) : Err("credential.set without value"))
                                  : credential_remove(name);
        if (!done) return reply(false, json_string(done.error()));
        reply(true, "null");
      });
      return;
    }
  }
}

// Turns the page's filter list into GTK filters. Entries of the wrong type are skipped one by one,
// so a malformed filter does not spoil the others.
void add_filters(GtkFileChooser* chooser, const Json& filters) {
  if (!filters.is_array()) return;
  for (const auto& filter : filters) {
    if (!filter.is_object()) continue;
    GtkFileFilter* f = gtk_file_filter_new();
    auto name = filter.find("name");
    gtk_file_filter_set_name(f, name != filter.end() && name->is_string() ? name->get<std::string>().c_str() : "");
    if (auto exts = filter.find("extensions"); exts != filter.end() && exts->is_array()) {
      for (const auto& ext : *exts) {
        if (!ext.is_string()) continue;
        // GTK matches patterns case-sensitively, so each ASCII letter becomes a pair: png gives
        // *.[pP][nN][gG], and 7z gives *.7[zZ].
        std::string pattern = "*.";
        for (unsigned char c : ext.get<std::string>()) {
          if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(g_ascii_tolower(c));
            pattern += static_cast<char>(g_ascii_toupper(c));
            pattern += ']';
          } else if (c == '*' && ext.get<std::string>() == "*") {
            // A lone star stands for all files. The pattern is replaced, not extended, because *.*
            // would leave out names without a dot.
            pattern = "*";
          } else {
            pattern += static_cast<char>(c);
          }
        }
        gtk_file_filter_add_pattern(f, pattern.c_str());
      }
    }
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, f);
  }
}

// A missing key and a value that is not a string both come back as empty text, so callers test
// only for empty.
std::string option_text(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Shows the dialog without waiting for it. The reply moves to the heap as the signal's user data
// and is deleted with the signal connection, so it lives exactly as long as the dialog can still
// answer.
void Host::run_dialog(const BridgeMessage& message, std::function<void(bool, std::string)> reply) {
  using Reply = std::function<void(bool, std::string)>;
  const Json& options = message.options;
  const std::string title = option_text(options, "title");
  if (message.op == "message") {
    const std::string kind = option_text(options, "kind");
    // An unknown or missing kind is shown as information.
    const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                                : kind == "error" ? GTK_MESSAGE_ERROR
                                                  : GTK_MESSAGE_INFO;
    const bool ok_cancel = option_text(options, "buttons") == "okCancel";
    // The text is shown as plain text, never as markup.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, type,
                                               ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                               option_text(options, "message").c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? context_.identity.product_name.c_str() : title.c_str());
    // Only the OK button answers true; Cancel, Escape or closing the dialog all answer false.
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
          (*static_cast<Reply*>(p))(true, response == GTK_RESPONSE_OK ? "true" : "false");
          // Destroying the dialog drops the connection and with it the Reply, so it has to come
          // after the reply has been called.
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        new Reply(std::move(reply)), [](gpointer p, GClosure*) { delete static_cast<Reply*>(p); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
    return;
  }
  // Any operation other than message and save opens the file-open dialog.
  const bool save = message.op == "save";
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? (save ? "保存" : "打开") : title.c_str(), GTK_WINDOW(window_),
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, FALSE);
  // Without filters a null value is passed, which add_filters ignores.
  add_filters(fc, options.contains("filters") ? options["filters"] : Json());
  if (const std::string path = option_text(options, "defaultPath"); !path.empty()) {
    // An existing folder is opened as it is, for both open and save.
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(fc, path.c_str());
    } else if (save) {
      gchar* dir = g_path_get_dirname(path.c_str());
      gchar* base = g_path_get_basename(path.c_str());
      if (g_path_is_absolute(path.c_str())) gtk_file_chooser_set_current_folder(fc, dir);
      gtk_file_chooser_set_current_name(fc, base);
      g_free(dir);
      g_free(base);
    } else if (g_path_is_absolute(path.c_str())) {
      // For opening, an absolute path preselects the file; a relative one is ignored.
      gtk_file_chooser_set_filename(fc, path.c_str());
    }
  }
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  g_signal_connect_data(
      chooser, "response",
      G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
        // Cancelling is not a failure: the reply succeeds with null, and so does a choice that has
        // no local file name.
        std::string answer = "null";
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            answer = json_string(file);
            g_free(file);
          }
        }
        (*static_cast<Reply*>(p))(true, answer);
        // The native chooser is not a widget owned by GTK; the reference from its creation keeps
        // it alive after run_dialog returns. It is released last because the Reply goes with it.
        g_object_unref(d);
      }),
      new Reply(std::move(reply)), [](gpointer p, GClosure*) { delete static_cast<Reply*>(p); }, GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

gboolean Host::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* host = static_cast<Host*>(self);
  WindowEvent event{WindowEventKind::CloseRequested};
  // Called directly, not posted, so the handler can set close_prevented on the event before the
  // next line reads it.
  if (host->window_event_) host->window_event_(*host, event);
  if (event.close_prevented) return TRUE;
  // The one window closes: the application ends with it.
  host->exit(0);
  // TRUE on both paths stops GTK from destroying the window, so window_ stays valid until the
  // posted exit ends the loop.
  return TRUE;
}

gboolean Host::on_focus(GtkWidget*, GdkEventFocus* focus, gpointer self) {
  auto* host = static_cast<Host*>(self);
  // Both focus signals are connected to this function; the event's in field tells which one came.
  WindowEvent event{focus->in ? WindowEventKind::Focused : WindowEventKind::Unfocused};
  if (host->window_event_) host->window_event_(*host, event);
  // FALSE lets GTK go on with its own focus handling.
  return FALSE;
}

// The order matters: schemes and the script message handler are registered and the signals
// connected before the page is loaded, so its first request already finds them.
Status Host::create_window() {
  const auto& w = context_.window;
  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, std::string(kAppScheme).c_str(), &Host::on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(web, std::string(kAssetScheme).c_str(), &Host::on_asset_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  // Only the application scheme is open to cross-origin requests; the asset scheme is registered
  // as secure but not for this.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The part after the double colon must equal the name registered below; page script reaches it
  // as window.webkit.messageHandlers.dz. Connecting first leaves no gap in which a message could
  // be missed.
  g_signal_connect(content, "script-message-received::dz", G_CALLBACK(&Host::on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler(content, "dz")) {
    g_object_unref(content);
    return Err("cannot register the page bridge");
  }
  // The context and the content manager can only be given while the view is constructed, hence
  // g_object_new with properties.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                       nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Host::on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&Host::on_permission), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
  // GTK reads only the fields named by the mask in the call below, here the minimum size.
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  const auto& icon = context_.icons;
  const int n = icon.window_icon_size;
  // The pixels must be a square of four bytes each: size 32 needs 32 * 32 * 4 = 4096 bytes. On a
  // mismatch no icon is set. The cast comes first so that the product is computed as size_t.
  if (icon.window_rgba.size() == static_cast<size_t>(n) * n * 4) {
    // The pixels are wrapped, not copied, so context_ has to keep them unchanged while the icon is
    // in use.
    GBytes* pixels = g_bytes_new_static(icon.window_rgba.data(), icon.window_rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&Host::on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&Host::on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&Host::on_focus), this);
  webkit_web_view_load_uri(view_, (std::string(kAppOrigin) + w.page).c_str());
  gtk_widget_show_all(window_);
  return {};
}

void Host::on_tray_item(GtkMenuItem* item, gpointer self) {
  auto* host = static_cast<Host*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "dz-item-id"));
  // The id was stored on the item by add_tray_icon; an item without one, or a spec without a
  // handler, does nothing.
  if (host->tray_.on_menu && id) host->tray_.on_menu(*host, id);
}

Status Host::add_tray_icon(const TrayIconSpec& spec) {
  tray_ = spec;
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : spec.menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    if (!entry) return Err("cannot make the tray menu item " + item.id);
    // The item owns its copy of the id and frees it when destroyed, so the caller's spec may go
    // away.
    g_object_set_data_full(G_OBJECT(entry), "dz-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(&Host::on_tray_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);

  // Decode the image, then hand it to the indicator as a file in a private folder.
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  // Closing the loader is part of the test, because a truncated image may be reported only then.
  const bool decoded = loader && gdk_pixbuf_loader_write(loader, spec.png.data(), spec.png.size(), &error) &&
                       gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    std::string text = std::string("cannot decode the tray icon: ") + (error ? error->message : "no image");
    if (error) g_error_free(error);
    if (loader) g_object_unref(loader);
    // The menu still has only its floating reference. Sinking it and then releasing it destroys
    // the menu with its items.
    g_object_ref_sink(menu);
    g_object_unref(menu);
    return Err(text);
  }
  const char* runtime = g_get_user_runtime_dir();
  // The process id keeps two running instances apart: process 4242 uses dezizovav-tray-4242.
  gchar* dir = g_build_filename(runtime, ("dezizovav-tray-" + std::to_string(::getpid())).c_str(), nullptr);
  g_mkdir_with_parents(dir, 0700);
  // Recorded before the image is written, so that remove_tray_files also clears the folder when
  // saving fails.
  tray_dir_ = dir;
  gchar* file = g_build_filename(dir, "dezizovav-tray.png", nullptr);
  const gboolean saved = gdk_pixbuf_save(pixbuf, file, "png", &error, nullptr);
  // The pixbuf belongs to the loader, so the loader can be released only after the save.
  g_object_unref(loader);
  const std::string icon_file = file;
  g_free(file);
  if (!saved) {
    std::string text = std::string("cannot write the tray icon: ") + (error ? error->message : "");
    if (error) g_error_free(error);
    g_free(dir);
    return Err(text);
  }
  // The icon is named by its full file name: with an icon theme path instead,
  // the indicator library walks the theme's search path past its end (a
  // crash under AddressSanitizer's allocator).
  indicator_ = app_indicator_new("dezizovav", icon_file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  g_free(dir);
  if (!indicator_) return Err("cannot make the tray icon");
  app_indicator_set_title(indicator_, spec.tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  // A new indicator starts passive, which means hidden, until it is set active.
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

// Asks the session bus whether a tray host is registered. The call blocks for up to one second,
// and a missing bus, a missing watcher or a timeout all count as no tray.
bool Host::tray_available() {
  if (!indicator_) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  bool available = false;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  if (answer) {
    GVariant* inner = nullptr;
    g_variant_get(answer, "(v)", &inner);
    // The type is checked first because g_variant_get_boolean accepts nothing but a boolean.
    available = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
    if (inner) g_variant_unref(inner);
    g_variant_unref(answer);
  }
  if (error) g_error_free(error);
  g_object_unref(bus);
  return available;
}

}  // namespace

WebviewAppBuilder& WebviewAppBuilder::dialogs() {
  dialogs_ = true;
  return *this;
}
WebviewAppBuilder& WebviewAppBuilder::setup(std::function<Status(WebviewApp&)> step) {
  setup_ = std::move(step);
  return *this;
}
WebviewAppBuilder& WebviewAppBuilder::on_window_event(std::function<void(WebviewWindow&, WindowEvent&)> handler) {
  window_event_ = std::move(handler);
  return *this;
}
WebviewAppBuilder& WebviewAppBuilder::invoke_handler(std::function<void(InvokeCall)> handler) {
  invoke_ = std::move(handler);
  return *this;
}

// Blocks until the main loop ends and returns the code given to exit. Failures before the loop
// come back as errors.
Result<int> WebviewAppBuilder::run(config::AppContext context) {
  // Set before GTK starts, since GTK takes the program's name for its windows from it.
  g_set_prgname("dezizovav");
  if (!gtk_init_check(nullptr, nullptr)) return Err("cannot open the display");
  auto host = std::make_shared<Host>(std::move(context), dialogs_, window_event_, invoke_);
  host->sink() = std::make_shared<LoopSink>(host);
  if (Status made = host->create_window(); !made) return Err(made.error());
  if (setup_) {
    // The window exists by now but the loop has not started, so the step can add the tray icon or
    // look up the window. An error from it ends the run here.
    if (Status done = setup_(*host); !done) return Err(done.error());
  }
  gtk_main();
  // Called explicitly because the Host is kept alive below, so its destructor will not do it.
  host->remove_tray_files();
  // The exit does not wait: a command or a credential call still running
  // keeps its thread, and the process ends without it.
  host->commands().stop_within(std::chrono::milliseconds(0));
  host->credentials().stop_within(std::chrono::milliseconds(0));
  // Commands still running on pool threads hold the application handle (they
  // may ask for an exit or emit an event), so the host is never freed: the
  // process ends after this returns.
  new std::shared_ptr<Host>(host);
  return host->exit_code();
}

}  // namespace dz::platform
