// The tray icon: an Ayatana indicator with the given menu, its image written
// to a private folder of this process, and whether a tray host shows it.
#include <unistd.h>

#include "platform/tray_icon_folder.hpp"
#include <string>

#include "platform/webview_host_gtk.hpp"

namespace dz::platform {

void Host::remove_tray_files() {
  if (tray_dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(tray_dir_, ec);
  tray_dir_.clear();
}

void Host::on_tray_item(GtkMenuItem* item, gpointer self) {
  auto* host = static_cast<Host*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "dz-item-id"));
  if (host->tray_.on_menu && id) host->tray_.on_menu(*host, id);
}

Status Host::add_tray_icon(const TrayIconSpec& spec) {
  tray_ = spec;
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : spec.menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    if (!entry) return Err("cannot make the tray menu item " + item.id);
    g_object_set_data_full(G_OBJECT(entry), "dz-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(&Host::on_tray_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);

  // Decode the image, then hand it to the indicator as a file in a private folder.
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  const bool decoded = loader && gdk_pixbuf_loader_write(loader, spec.png.data(), spec.png.size(), &error) &&
                       gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    std::string text = std::string("cannot decode the tray icon: ") + (error ? error->message : "no image");
    if (error) g_error_free(error);
    if (loader) g_object_unref(loader);
    g_object_ref_sink(menu);
    g_object_unref(menu);
    return Err(text);
  }
  // The user's runtime folder, or the cache folder when none is set. Folders
  // of earlier runs that were killed outright are removed first.
  const char* runtime = g_get_user_runtime_dir();
  remove_stale_tray_folders(runtime);
  gchar* dir = g_build_filename(runtime, tray_folder_name(::getpid()).c_str(), nullptr);
  g_mkdir_with_parents(dir, 0700);
  tray_dir_ = dir;
  gchar* file = g_build_filename(dir, "dezizovav-tray.png", nullptr);
  const gboolean saved = gdk_pixbuf_save(pixbuf, file, "png", &error, nullptr);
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
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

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
    available = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
    if (inner) g_variant_unref(inner);
    g_variant_unref(answer);
  }
  if (error) g_error_free(error);
  g_object_unref(bus);
  return available;
}

}  // namespace dz::platform
