// The tray icon: an Ayatana indicator with the given menu, its image written
// to a private folder of this process, and whether a tray host shows it.
//
// The indicator gets its session bus and watches the tray host's name on its
// own, and it registers only when the host's name appears after its own bus
// has arrived: on a busy machine the name can be reported first, and the
// indicator then never registers. It also gives up for good when the bus is
// not there yet. So it is made only once this host holds the session bus
// (asked for again until it answers), and made anew when a tray host is
// present but the indicator has not registered within a bound.
#include <unistd.h>

#include "platform/desktop/tray_icon_folder.hpp"
#include <string>

#include "platform/desktop/webview_host_gtk.hpp"

namespace dz::platform {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
// How long to wait before the session bus is asked for again.
constexpr guint kBusRetrySeconds = 2;
// How long a present tray host may take to list the indicator before it is
// made again: far beyond a registration's few round trips on a loaded machine.
constexpr guint kRegisterBoundSeconds = 10;

}  // namespace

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
  g_object_ref_sink(menu);
  for (const auto& item : spec.menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    if (!entry) {
      g_object_unref(menu);
      return Err("cannot make the tray menu item " + item.id);
    }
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
  g_free(dir);
  gchar* file = g_build_filename(tray_dir_.c_str(), "dezizovav-tray.png", nullptr);
  const gboolean saved = gdk_pixbuf_save(pixbuf, file, "png", &error, nullptr);
  g_object_unref(loader);
  const std::string icon_file = file;
  g_free(file);
  if (!saved) {
    std::string text = std::string("cannot write the tray icon: ") + (error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(menu);
    return Err(text);
  }
  tray_menu_ = menu;
  tray_icon_file_ = icon_file;
  connect_tray_bus();
  return {};
}

void Host::connect_tray_bus() {
  tray_bus_retry_ = 0;
  if (!tray_bus_cancel_) tray_bus_cancel_ = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, tray_bus_cancel_, &Host::on_tray_bus, this);
}

void Host::on_tray_bus(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    // Cancelled: the host is going away and must not be touched.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (cancelled) return;
    auto* host = static_cast<Host*>(self);
    host->tray_bus_retry_ = g_timeout_add_seconds(
        kBusRetrySeconds,
        [](gpointer p) -> gboolean {
          static_cast<Host*>(p)->connect_tray_bus();
          return G_SOURCE_REMOVE;
        },
        host);
    return;
  }
  auto* host = static_cast<Host*>(self);
  host->tray_bus_ = bus;
  host->make_indicator();
  host->tray_watch_ = g_bus_watch_name_on_connection(bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     &Host::on_watcher_appeared, &Host::on_watcher_vanished,
                                                     host, nullptr);
}

void Host::make_indicator() {
  if (indicator_) {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
  }
  tray_connected_ = false;
  // The icon is named by its full file name: with an icon theme path instead,
  // the indicator library walks the theme's search path past its end (a
  // crash under AddressSanitizer's allocator).
  indicator_ = app_indicator_new("dezizovav", tray_icon_file_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return;
  g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&Host::on_tray_connection), this);
  app_indicator_set_title(indicator_, tray_.tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(tray_menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

void Host::on_tray_connection(AppIndicator* indicator, gboolean connected, gpointer self) {
  auto* host = static_cast<Host*>(self);
  if (indicator != host->indicator_) return;
  host->tray_connected_ = connected;
  if (connected) host->stop_tray_check();
}

void Host::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* host = static_cast<Host*>(self);
  if (!host->tray_connected_) host->arm_tray_check();
}

void Host::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<Host*>(self)->stop_tray_check();
}

void Host::arm_tray_check() {
  stop_tray_check();
  tray_check_ = g_timeout_add_seconds(
      kRegisterBoundSeconds,
      [](gpointer p) -> gboolean {
        auto* host = static_cast<Host*>(p);
        host->tray_check_ = 0;
        if (!host->tray_connected_) {
          host->make_indicator();
          host->arm_tray_check();
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

void Host::stop_tray_check() {
  if (tray_check_) g_source_remove(tray_check_);
  tray_check_ = 0;
}

// Shown means: this icon is registered with a tray host, and the host says a
// panel shows the registered icons.
bool Host::tray_available() {
  if (!indicator_ || !tray_connected_ || !tray_bus_) return false;
  GError* error = nullptr;
  bool available = false;
  GVariant* answer = g_dbus_connection_call_sync(
      tray_bus_, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  if (answer) {
    GVariant* inner = nullptr;
    g_variant_get(answer, "(v)", &inner);
    available = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
    if (inner) g_variant_unref(inner);
    g_variant_unref(answer);
  }
  if (error) g_error_free(error);
  return available;
}

}  // namespace dz::platform
