#pragma once
// The GTK desktop host's one object, shared by the files that each do one of
// its jobs: the window and web view (webview_window_gtk.cpp), the page and
// asset schemes (webview_page_scheme_gtk.cpp), the context menu
// (webview_context_menu_gtk.cpp), the bridge of the page's calls
// (webview_bridge_gtk.cpp, webview_dialogs_gtk.cpp) and the tray
// (webview_tray_gtk.cpp, with its XEmbed fallback in
// webview_tray_xembed_gtk.cpp). Internal to the desktop host.
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/webview_app.hpp"
#include "platform/desktop/webview_bridge.hpp"
#include "platform/desktop/web_process_restart.hpp"
#include "platform/desktop/webview_command_thread.hpp"

namespace dz::platform {

// Runs `fn` on the GTK main loop, always later (never inside the caller).
void post_main(std::function<void()> fn);

// A JSON string; bytes that are not UTF-8 (a file name from the system, say)
// become U+FFFD instead of failing.
std::string json_string(std::string_view text);

// A label of the page's as GTK shows it on a menu item or a button, whose
// underscores would otherwise mark mnemonics (webview_context_menu_gtk.cpp).
std::string without_mnemonics(const std::string& label);

class Host;

// Events to the page from any thread, carried to the GTK main loop.
class LoopSink final : public EventSink {
 public:
  explicit LoopSink(std::weak_ptr<Host> host) : host_(std::move(host)) {}
  void emit(std::string_view event, const Json& payload) override;

 private:
  std::weak_ptr<Host> host_;
};

class Host final : public WebviewApp, public WebviewWindow, public std::enable_shared_from_this<Host> {
 public:
  Host(config::AppContext context, WebviewAppSpec spec) : context_(std::move(context)), spec_(std::move(spec)) {}
  ~Host() override;

  // Window and web view (webview_window_gtk.cpp).
  Status create_window();
  void evaluate(const std::string& script);
  // Counts the page loads the web view has committed; an answer or an event
  // meant for an earlier load is dropped (a reload replaced that page).
  std::uint64_t load_generation() const { return load_generation_.load(); }
  // Evaluates the script in the page when the page of `generation` still shows.
  void evaluate_for_load(std::uint64_t generation, const std::string& script);

  int exit_code() const { return exit_code_; }
  // Sends what the tray's bus connection still holds (such as the menu's
  // answer to the click that asked for the exit) before the process ends,
  // waiting at most `within`.
  void flush_tray_bus(std::chrono::milliseconds within);
  CommandThread& commands() { return commands_; }
  CommandThread& credentials() { return credentials_; }
  std::shared_ptr<LoopSink>& sink() { return sink_; }
  const WebviewAppSpec& spec() const { return spec_; }

  // WebviewApp
  WebviewWindow* get_window(std::string_view label) override {
    return window_ && label == context_.window.label ? this : nullptr;
  }
  void exit(int code) override;
  Status add_tray_icon(const TrayIconSpec& spec) override;
  TrayState tray_state() override;
  EventSink& events() override { return *sink_; }
  const config::AppContext& context() const override { return context_; }

  // WebviewWindow
  std::string_view label() const override { return context_.window.label; }
  WebviewApp& app() override { return *this; }
  Status show() override;
  Status unminimize() override;
  Status set_focus() override;
  Status hide() override;
  Status minimize() override;
  bool page_given_up() const override { return window_ && !view_; }
  void ask_page_work(std::function<void(std::vector<std::string>)> answer) override;

 private:
  // Window and web view.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  void load_start_page();
  // Keeps the editing items of the context menu, and only where editing is
  // possible, labelled in the page's language once the page has given its
  // labels (webview_context_menu_gtk.cpp); TRUE when no menu is to show.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer self);
  // The page's answer to an ask of ask_page_work, or none (no answer in time).
  void finish_work_ask(std::uint64_t ask, std::vector<std::string> names);
  void show_gave_up_text();
  // Page and asset schemes.
  void register_schemes(WebKitWebContext* web);
  static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
  // Bridge.
  Status connect_bridge(WebKitUserContentManager* content);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  void handle_message(const BridgeMessage& message);
  void refuse(const BridgeRefusal& refused);
  void run_dialog(const BridgeMessage& message, std::function<void(bool, std::string)> reply);
  std::function<void(bool, std::string)> reply_for(const BridgeMessage& message);
  // Tray: a StatusNotifierItem object with its menu, registered with the
  // watcher whenever one is present; an XEmbed icon where no StatusNotifier
  // host shows it.
  static void on_tray_item(DbusmenuMenuitem* item, guint timestamp, gpointer self);
  void connect_tray_bus();
  static void on_tray_bus(GObject*, GAsyncResult* result, gpointer self);
  void export_tray_item();
  void register_tray_item();
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_item_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                           const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                           gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                    const gchar* interface, const gchar* property, GError** error, gpointer self);
  static void on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                                const gchar* signal, GVariant* parameters, gpointer self);
  void query_tray_host();
  // The tray's answers are on their way from now on (a registration, a
  // question to the watcher), or have all come.
  void tray_answers_pending();
  void tray_answers_settled();
  // Whether a tray shows the icon now, as far as its answers tell.
  bool tray_shown();
  // Shows the XEmbed icon while no StatusNotifier host shows the item, and
  // hides it while one does; called whenever either may have changed.
  void update_tray_fallback();
  // A window hidden to the tray could not come back without one: when no tray
  // shows the icon any more, a hidden window is shown minimized.
  void restore_if_trayless();
  // The XEmbed icon (a GtkStatusIcon) for panels with only the freedesktop
  // system tray, with the same tooltip, image and menu.
  void make_xembed_menu();
  void show_xembed_icon(bool visible);
  void release_xembed_icon();
  bool xembed_embedded() const;
  // Shown but not embedded yet, lately enough that a system tray may still take it.
  bool xembed_may_embed(gint64 now) const;
  static void on_xembed_item(GtkMenuItem* item, gpointer self);
  static void on_xembed_activate(GtkStatusIcon*, gpointer self);
  static void on_xembed_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self);
  static gboolean on_xembed_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_xembed_embedded(GObject*, GParamSpec*, gpointer self);

  config::AppContext context_;
  WebviewAppSpec spec_;
  std::shared_ptr<LoopSink> sink_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  TrayIconSpec tray_;
  DbusmenuServer* tray_menu_server_ = nullptr;
  DbusmenuMenuitem* tray_menu_root_ = nullptr;
  GVariant* tray_pixmap_ = nullptr;
  std::string tray_name_;  // the item's well-known bus name
  GDBusConnection* tray_bus_ = nullptr;
  GCancellable* tray_bus_cancel_ = nullptr;
  guint tray_bus_retry_ = 0;
  guint tray_item_object_ = 0;
  guint tray_name_owner_ = 0;
  guint tray_watch_ = 0;
  bool tray_name_owned_ = false;
  bool tray_watcher_present_ = false;
  bool tray_connected_ = false;  // the watcher has taken the item's registration
  bool tray_host_registered_ = false;  // the watcher says a host shows its items
  gint64 tray_pending_since_ = 0;  // monotonic µs since the tray's answers are awaited; 0 when none are
  gint64 xembed_shown_since_ = 0;  // monotonic µs since the XEmbed icon was last shown; 0 once embedded
  guint tray_watcher_signals_ = 0;
  GdkPixbuf* tray_pixbuf_ = nullptr;
  GtkStatusIcon* tray_xembed_ = nullptr;  // made when first needed
  GtkWidget* tray_xembed_menu_ = nullptr;
  std::atomic<std::uint64_t> load_generation_{0};
  WebProcessRestarts restarts_;
  // The page's labels of the context menu's editing items (kEditMenuItems).
  std::map<std::string, std::string, std::less<>> menu_labels_;
  // The ask of ask_page_work that waits, numbered; 0 when none waits.
  std::uint64_t work_ask_ = 0;
  std::uint64_t work_asks_made_ = 0;
  std::function<void(std::vector<std::string>)> work_answer_;
  guint work_ask_timer_ = 0;
  GCancellable* work_ask_cancel_ = nullptr;
  bool quitting_ = false;
  int exit_code_ = 0;
  CommandThread commands_;
  // The credential storage may wait for the user to unlock it: its calls get a
  // thread of their own, in order, so that commands never queue behind a prompt.
  CommandThread credentials_;
};

}  // namespace dz::platform
