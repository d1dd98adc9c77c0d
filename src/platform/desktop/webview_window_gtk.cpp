// The main window with its web view: made from the configuration, its close
// and focus events handed to the application's handler, the requests of the
// tray and of the close rule (show, restore, focus, hide, minimize), the
// question to the page of what it runs, page loads, and a page process that
// ends unexpectedly (the page is loaded again a few times a minute at most).
#include <memory>

#include "app_log/app_log.hpp"
#include "platform/desktop/webview_host_gtk.hpp"

namespace dz::platform {

void Host::evaluate(const std::string& script) {
  if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Host::evaluate_for_load(std::uint64_t generation, const std::string& script) {
  if (generation == load_generation()) evaluate(script);
}

void Host::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // From the commit on, the view shows the new load's document; the script
  // messages of the page before it all arrived before this event.
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<Host*>(self)->load_generation_;
}

void Host::load_start_page() {
  webkit_web_view_load_uri(view_, (std::string(kAppOrigin) + context_.window.page).c_str());
}

void Host::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* host = static_cast<Host*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "ended by the web view";
  const bool reload = host->restarts_.allow_reload(std::chrono::steady_clock::now());
  (void)app_log::append_app_log(web_process_ended_line(why, reload, host->restarts_.timings()));
  if (reload) {
    host->load_start_page();
  } else {
    // Not inside the view's own signal: the view goes away with the swap.
    std::weak_ptr<Host> weak = host->weak_from_this();
    post_main([weak] {
      if (auto h = weak.lock()) h->show_gave_up_text();
    });
  }
}

// The web view gives way to a plain label: nothing more runs in a page process.
void Host::show_gave_up_text() {
  if (!view_) return;
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  view_ = nullptr;
  GtkWidget* label = gtk_label_new(std::string(kPageGaveUpText).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_widget_set_margin_start(label, 48);
  gtk_widget_set_margin_end(label, 48);
  gtk_container_add(GTK_CONTAINER(window_), label);
  gtk_widget_show(label);
}

Status Host::show() {
  gtk_widget_show_all(window_);
  return {};
}
Status Host::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}
Status Host::set_focus() {
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}
Status Host::hide() {
  gtk_widget_hide(window_);
  return {};
}
Status Host::minimize() {
  gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

void Host::ask_page_work(std::function<void(std::vector<std::string>)> answer) {
  if (work_ask_) return;  // the first answer decides
  work_ask_ = ++work_asks_made_;
  work_answer_ = std::move(answer);
  if (!view_) {
    post_main([self = weak_from_this(), ask = work_ask_] {
      if (auto host = self.lock()) host->finish_work_ask(ask, {});
    });
    return;
  }
  struct Asked {
    Host* host;
    std::uint64_t ask;
  };
  // The host lives as long as the process (see WebviewAppBuilder::run), so
  // the callbacks may hold it; each tells its own ask by the number.
  work_ask_timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kPageWorkAnswerBound.count()),
      [](gpointer p) -> gboolean {
        auto* asked = static_cast<Asked*>(p);
        asked->host->work_ask_timer_ = 0;
        asked->host->finish_work_ask(asked->ask, {});
        return G_SOURCE_REMOVE;
      },
      new Asked{this, work_ask_}, [](gpointer p) { delete static_cast<Asked*>(p); });
  work_ask_cancel_ = g_cancellable_new();
  webkit_web_view_evaluate_javascript(
      view_, kPageWorkScript.data(), static_cast<gssize>(kPageWorkScript.size()), nullptr, nullptr, work_ask_cancel_,
      +[](GObject* view, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(p));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        std::vector<std::string> names;
        if (value && jsc_value_is_string(value)) {
          gchar* text = jsc_value_to_string(value);
          names = read_page_work(text ? text : "");
          g_free(text);
        }
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        asked->host->finish_work_ask(asked->ask, std::move(names));
      },
      new Asked{this, work_ask_});
}

void Host::finish_work_ask(std::uint64_t ask, std::vector<std::string> names) {
  if (ask == 0 || ask != work_ask_) return;  // answered already, or an earlier ask
  work_ask_ = 0;
  if (work_ask_timer_) {
    g_source_remove(work_ask_timer_);
    work_ask_timer_ = 0;
  }
  if (work_ask_cancel_) {
    g_cancellable_cancel(work_ask_cancel_);
    g_object_unref(work_ask_cancel_);
    work_ask_cancel_ = nullptr;
  }
  auto answer = std::move(work_answer_);
  work_answer_ = nullptr;
  if (answer) answer(std::move(names));
}

gboolean Host::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* host = static_cast<Host*>(self);
  WindowEvent event{WindowEventKind::CloseRequested};
  if (host->spec_.window_event) host->spec_.window_event(*host, event);
  if (event.close_prevented) return TRUE;
  // The one window closes: the application ends with it.
  host->exit(0);
  return TRUE;
}

gboolean Host::on_focus(GtkWidget*, GdkEventFocus* focus, gpointer self) {
  auto* host = static_cast<Host*>(self);
  WindowEvent event{focus->in ? WindowEventKind::Focused : WindowEventKind::Unfocused};
  if (host->spec_.window_event) host->spec_.window_event(*host, event);
  return FALSE;
}

Status Host::create_window() {
  const auto& w = context_.window;
  WebKitWebContext* web = webkit_web_context_get_default();
  register_schemes(web);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (Status bridged = connect_bridge(content); !bridged) {
    g_object_unref(content);
    return bridged;
  }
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
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Host::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Host::on_web_process_terminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&Host::on_context_menu), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  const auto& icon = context_.icons;
  const int n = icon.window_icon_size;
  if (icon.window_rgba.size() == static_cast<size_t>(n) * n * 4) {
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
  load_start_page();
  gtk_widget_show_all(window_);
  return {};
}

}  // namespace dz::platform
