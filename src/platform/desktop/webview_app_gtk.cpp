// The desktop host on GTK 3, WebKitGTK 4.1 and a StatusNotifierItem: the
// builder, the run of the event loop, and what every other part of the host
// shares (the hop to the main loop, events to the page, the exit).
#include <memory>

#include "platform/desktop/dialog_language.hpp"
#include "platform/desktop/webview_host_gtk.hpp"

namespace dz::platform {

void post_main(std::function<void()> fn) {
  using Fn = std::function<void()>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<Fn*>(p))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer p) { delete static_cast<Fn*>(p); });
}

std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void LoopSink::emit(std::string_view event, const Json& payload) {
  auto host = host_.lock();
  if (!host) return;
  // The event is meant for the page shown now, not for one a reload brings later.
  const std::uint64_t generation = host->load_generation();
  std::string script = event_script(event, payload);
  post_main([weak = host_, generation, script = std::move(script)] {
    if (auto h = weak.lock()) h->evaluate_for_load(generation, script);
  });
}

Host::~Host() {
  if (tray_bus_cancel_) {
    g_cancellable_cancel(tray_bus_cancel_);
    g_object_unref(tray_bus_cancel_);
  }
  if (tray_bus_retry_) g_source_remove(tray_bus_retry_);
  if (tray_watcher_signals_) g_dbus_connection_signal_unsubscribe(tray_bus_, tray_watcher_signals_);
  if (tray_watch_) g_bus_unwatch_name(tray_watch_);
  if (tray_name_owner_) g_bus_unown_name(tray_name_owner_);
  if (tray_item_object_) g_dbus_connection_unregister_object(tray_bus_, tray_item_object_);
  if (tray_menu_server_) g_object_unref(tray_menu_server_);
  if (tray_menu_root_) g_object_unref(tray_menu_root_);
  if (tray_pixmap_) g_variant_unref(tray_pixmap_);
  if (tray_bus_) g_object_unref(tray_bus_);
  release_xembed_icon();
}

void Host::exit(int code) {
  std::weak_ptr<Host> weak = weak_from_this();
  post_main([weak, code] {
    if (auto host = weak.lock(); host && !host->quitting_) {
      host->quitting_ = true;
      host->exit_code_ = code;
      gtk_main_quit();
    }
  });
}

WebviewAppBuilder& WebviewAppBuilder::dialogs() {
  spec_.dialogs = true;
  return *this;
}
WebviewAppBuilder& WebviewAppBuilder::setup(std::function<Status(WebviewApp&)> step) {
  spec_.setup = std::move(step);
  return *this;
}
WebviewAppBuilder& WebviewAppBuilder::on_window_event(std::function<void(WebviewWindow&, WindowEvent&)> handler) {
  spec_.window_event = std::move(handler);
  return *this;
}
WebviewAppBuilder& WebviewAppBuilder::invoke_handler(std::function<void(InvokeCall)> handler) {
  spec_.invoke = std::move(handler);
  return *this;
}

WebviewAppBuilder& WebviewAppBuilder::page_config(Json values) {
  spec_.page_config = std::move(values);
  return *this;
}

WebviewAppBuilder& WebviewAppBuilder::running_work(std::function<std::vector<std::string>()> kinds) {
  spec_.running_work = std::move(kinds);
  return *this;
}

WebviewAppBuilder& WebviewAppBuilder::held_close(std::function<std::vector<std::string>()> kinds,
                                                 std::function<void()> dismiss) {
  spec_.held_close = std::move(kinds);
  spec_.dismiss_held_close = std::move(dismiss);
  return *this;
}

Result<int> WebviewAppBuilder::run(config::AppContext context) {
  g_set_prgname("dezizovav");
  // The program's main did this before its first thread; a test program that
  // builds a window without it gets it here.
  keep_language_variable();
  if (!gtk_init_check(nullptr, nullptr)) return Err("cannot open the display");
  auto host = std::make_shared<Host>(std::move(context), spec_);
  host->sink() = std::make_shared<LoopSink>(host);
  if (Status made = host->create_window(); !made) return Err(made.error());
  if (host->spec().setup) {
    if (Status done = host->spec().setup(*host); !done) return Err(done.error());
  }
  gtk_main();
  host->flush_tray_bus(std::chrono::seconds(1));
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
