// The memory baseline: a bare WebKitGTK window showing the same embedded page
// (served through a custom scheme, nothing else: no bridge, no tray, no
// command thread). Runs until it is killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "config/app_config.hpp"

namespace {

// Points at main's local context. It is set before the scheme is registered, and main stays in
// gtk_main while requests are served.
dz::config::AppContext* g_context = nullptr;

// Answers each page request exactly once, with either an error or a stream.
void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string key = webkit_uri_scheme_request_get_path(request);
  if (key.empty() || key == "/") key = "/index.html";
  const auto* asset = dz::embedded_ui::find_asset(g_context->assets, key);
  // An unknown key and a failed decompression end in the same Result, so one branch answers both
  // as not found.
  auto bytes = asset ? dz::embedded_ui::decompress_asset(*asset) : dz::Result<std::string>(dz::Err("missing"));
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_bytes_new copies the data, because WebKit may read the stream after this function has
  // returned and destroyed its string. The unrefs below drop only the local references.
  GBytes* data = g_bytes_new(bytes->data(), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  const std::string type(dz::embedded_ui::media_type_for(key));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()), type.c_str());
  g_object_unref(stream);
  g_bytes_unref(data);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  auto context = dz::config::generated_context();
  g_context = &context;
  WebKitWebContext* web = webkit_web_context_get_default();
  // Must come before the load below, whose first request already needs the handler.
  webkit_web_context_register_uri_scheme(web, "dezizovav", on_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), "dezizovav");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(web),
                                                              "dezizovav");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare-webview");
  gtk_window_set_default_size(GTK_WINDOW(window), context.window.width, context.window.height);
  GtkWidget* view = webkit_web_view_new_with_context(web);
  gtk_container_add(GTK_CONTAINER(window), view);
  // "app" is the host part, so the handler receives "/index.html" as the path, which is the asset
  // key.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "dezizovav://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
}
