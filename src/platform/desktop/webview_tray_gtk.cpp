// The tray icon: a StatusNotifierItem of this process on the session bus,
// with its menu exported over D-Bus (libdbusmenu), registered with the
// desktop's StatusNotifierWatcher whenever one is there.
//
// The item is our own D-Bus object rather than an indicator library's: a
// tray host tells the item of a primary click (a left click) by calling its
// Activate method, which the indicator libraries do not export (they are
// menu-only). The item says so too: ItemIsMenu is false, so a host calls
// Activate on a left click and shows the menu on a right click.
//
// The item owns the well-known name "org.kde.StatusNotifierItem-<pid>-1" and
// serves the object "/StatusNotifierItem", as the protocol suggests; it is
// registered under that name once the name is owned and a watcher is present,
// and again each time a watcher appears (a panel that restarts).
//
// Panels with only the freedesktop system tray (XEmbed) have no watcher, or a
// watcher without a host: as long as no StatusNotifier host shows the item,
// the icon is shown as an XEmbed icon instead (webview_tray_xembed_gtk.cpp),
// and hidden again once a host shows the item.
#include <unistd.h>

#include <string>

#include "platform/desktop/webview_host_gtk.hpp"

namespace dz::platform {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// How long to wait before the session bus is asked for again.
constexpr guint kBusRetrySeconds = 2;
// How long the tray's answers are waited for before a tray that has not
// answered counts as absent (a panel that answers slowly at start answers
// well within it; one that never answers must not hold closes for ever).
constexpr gint64 kTrayAnswerBoundUs = 15 * G_USEC_PER_SEC;

constexpr const char* kItemXml = R"xml(<node><interface name="org.kde.StatusNotifierItem">
<property name="Category" type="s" access="read"/>
<property name="Id" type="s" access="read"/>
<property name="Title" type="s" access="read"/>
<property name="Status" type="s" access="read"/>
<property name="WindowId" type="i" access="read"/>
<property name="IconName" type="s" access="read"/>
<property name="IconPixmap" type="a(iiay)" access="read"/>
<property name="OverlayIconName" type="s" access="read"/>
<property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
<property name="AttentionIconName" type="s" access="read"/>
<property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
<property name="AttentionMovieName" type="s" access="read"/>
<property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
<property name="ItemIsMenu" type="b" access="read"/>
<property name="Menu" type="o" access="read"/>
<method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
<method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
<method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
<method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
<signal name="NewTitle"/>
<signal name="NewIcon"/>
<signal name="NewAttentionIcon"/>
<signal name="NewOverlayIcon"/>
<signal name="NewToolTip"/>
<signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface></node>)xml";

// The icon as the protocol carries it: width, height and ARGB32 pixels in
// network byte order.
GVariant* pixmap_of(GdkPixbuf* pixbuf) {
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf) : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  std::string argb(static_cast<size_t>(width) * height * 4, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + static_cast<ptrdiff_t>(y) * stride + x * 4;
      char* q = argb.data() + (static_cast<size_t>(y) * width + x) * 4;
      q[0] = static_cast<char>(p[3]);
      q[1] = static_cast<char>(p[0]);
      q[2] = static_cast<char>(p[1]);
      q[3] = static_cast<char>(p[2]);
    }
  }
  g_object_unref(rgba);
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&list, "(ii@ay)", width, height, bytes);
  return g_variant_ref_sink(g_variant_builder_end(&list));
}

GVariant* no_pixmap() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The answer of an asynchronous bus call, or null when it failed; `cancelled`
// tells a call cancelled because the host is going (its `self` may be gone).
GVariant* finish_call(GObject* bus, GAsyncResult* result, bool& cancelled) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (error) {
    cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
  }
  return answer;
}

}  // namespace

void Host::on_tray_item(DbusmenuMenuitem* item, guint, gpointer self) {
  auto* host = static_cast<Host*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "dz-item-id"));
  if (host->tray_.on_menu && id) host->tray_.on_menu(*host, id);
}

Status Host::add_tray_icon(const TrayIconSpec& spec) {
  tray_ = spec;
  // The menu, exported by the item's Menu property.
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& item : spec.menu) {
    DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
    if (!entry) {
      g_object_unref(root);
      return Err("cannot make the tray menu item " + item.id);
    }
    dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
    g_object_set_data_full(G_OBJECT(entry), "dz-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&Host::on_tray_item), this);
    dbusmenu_menuitem_child_append(root, entry);
    g_object_unref(entry);
  }

  // The image, decoded into pixels.
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  const bool decoded = loader && gdk_pixbuf_loader_write(loader, spec.png.data(), spec.png.size(), &error) &&
                       gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    std::string text = std::string("cannot decode the tray icon: ") + (error ? error->message : "no image");
    if (error) g_error_free(error);
    if (loader) g_object_unref(loader);
    g_object_unref(root);
    return Err(text);
  }
  tray_pixmap_ = pixmap_of(pixbuf);
  tray_pixbuf_ = GDK_PIXBUF(g_object_ref(pixbuf));
  g_object_unref(loader);
  make_xembed_menu();

  tray_menu_root_ = root;
  tray_menu_server_ = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(tray_menu_server_, tray_menu_root_);
  tray_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  tray_answers_pending();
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
    host->tray_answers_settled();
    host->update_tray_fallback();  // no bus, no StatusNotifier host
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
  host->export_tray_item();
}

void Host::export_tray_item() {
  static const GDBusInterfaceVTable vtable{&Host::on_item_call, &Host::on_item_property, nullptr, {}};
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
  if (node) {
    tray_item_object_ = g_dbus_connection_register_object(tray_bus_, kItemPath, node->interfaces[0], &vtable, this,
                                                          nullptr, &error);
    g_dbus_node_info_unref(node);
  }
  if (error) g_error_free(error);
  if (!tray_item_object_) {
    tray_answers_settled();
    update_tray_fallback();  // no item to show: only the XEmbed icon
    return;
  }
  // A host that comes or goes is told by the watcher's signals.
  tray_watcher_signals_ = g_dbus_connection_signal_subscribe(tray_bus_, kWatcher, nullptr, nullptr, kWatcherPath,
                                                             nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                             &Host::on_watcher_signal, this, nullptr);
  tray_name_owner_ = g_bus_own_name_on_connection(
      tray_bus_, tray_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer self) {
        auto* host = static_cast<Host*>(self);
        host->tray_name_owned_ = true;
        host->register_tray_item();
      },
      +[](GDBusConnection*, const gchar*, gpointer self) {
        auto* host = static_cast<Host*>(self);
        host->tray_name_owned_ = false;
        host->tray_connected_ = false;
        host->tray_answers_settled();
        host->update_tray_fallback();
      },
      this, nullptr);
  tray_watch_ = g_bus_watch_name_on_connection(tray_bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &Host::on_watcher_appeared, &Host::on_watcher_vanished, this, nullptr);
}

void Host::register_tray_item() {
  if (!tray_name_owned_ || !tray_watcher_present_) return;
  g_dbus_connection_call(
      tray_bus_, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
      g_variant_new("(s)", tray_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, tray_bus_cancel_,
      +[](GObject* bus, GAsyncResult* result, gpointer self) {
        bool cancelled = false;
        GVariant* answer = finish_call(bus, result, cancelled);
        if (cancelled) return;
        auto* host = static_cast<Host*>(self);
        if (answer) g_variant_unref(answer);
        // A watcher that went away meanwhile has forgotten the item.
        host->tray_connected_ = answer && host->tray_watcher_present_;
        if (host->tray_connected_) {
          host->query_tray_host();
        } else {
          host->tray_answers_settled();
          host->update_tray_fallback();
        }
      },
      this);
}

void Host::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* host = static_cast<Host*>(self);
  host->tray_watcher_present_ = true;
  // A registration follows (now, or once the name is owned).
  host->tray_answers_pending();
  host->register_tray_item();
}

void Host::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* host = static_cast<Host*>(self);
  host->tray_watcher_present_ = false;
  host->tray_connected_ = false;
  host->tray_host_registered_ = false;
  host->tray_answers_settled();
  host->update_tray_fallback();
}

void Host::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                             GVariant*, gpointer self) {
  const std::string_view name(signal);
  if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered" ||
      name == "PropertiesChanged") {
    static_cast<Host*>(self)->query_tray_host();
  }
}

// Asks the watcher whether a host shows its items, then shows or hides the
// XEmbed icon by the answer.
void Host::query_tray_host() {
  if (!tray_bus_ || !tray_connected_) return;
  g_dbus_connection_call(
      tray_bus_, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, tray_bus_cancel_,
      +[](GObject* bus, GAsyncResult* result, gpointer self) {
        bool cancelled = false;
        GVariant* answer = finish_call(bus, result, cancelled);
        if (cancelled) return;
        bool registered = false;
        if (answer) {
          GVariant* inner = nullptr;
          g_variant_get(answer, "(v)", &inner);
          registered = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
          if (inner) g_variant_unref(inner);
          g_variant_unref(answer);
        }
        auto* host = static_cast<Host*>(self);
        host->tray_host_registered_ = registered;
        host->tray_answers_settled();
        host->update_tray_fallback();
      },
      this);
}

void Host::update_tray_fallback() {
  show_xembed_icon(!(tray_connected_ && tray_host_registered_));
  restore_if_trayless();
}

void Host::restore_if_trayless() {
  if (window_ && !gtk_widget_get_visible(window_) && !tray_shown()) {
    gtk_window_iconify(GTK_WINDOW(window_));
    gtk_widget_show_all(window_);
  }
}

void Host::on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer self) {
  auto* host = static_cast<Host*>(self);
  const std::string_view name(method);
  TrayIconEvent event;
  bool pointer = true;
  if (name == "Activate") {
    event = {TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Released};
  } else if (name == "SecondaryActivate") {
    event = {TrayIconEventKind::Click, MouseButton::Middle, MouseButtonState::Released};
  } else if (name == "ContextMenu") {
    event = {TrayIconEventKind::Click, MouseButton::Right, MouseButtonState::Released};
  } else {
    pointer = false;  // Scroll: no event of the icon
  }
  // Answered once handled, so that the caller knows the event is done with.
  if (pointer && host->tray_.on_icon) host->tray_.on_icon(*host, event);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* Host::on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError**, gpointer self) {
  auto* host = static_cast<Host*>(self);
  const std::string_view name(property);
  const char* tooltip = host->tray_.tooltip.c_str();
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string("dezizovav");
  if (name == "Title") return g_variant_new_string(tooltip);
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return g_variant_ref(host->tray_pixmap_);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmap();
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmap(), tooltip, "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  return g_variant_new_string("");  // the icon names: the pixmap is the icon
}

// Shown means: the XEmbed icon is embedded in a panel's system tray, or this
// item is registered with a tray host and the host says a panel shows the
// registered icons. Both are kept from the tray's own signals and answers
// (query_tray_host), so that a close never waits on the bus: a watcher that
// answers slowly would freeze the window for as long on every close.
bool Host::tray_shown() { return xembed_embedded() || (tray_connected_ && tray_host_registered_); }

void Host::tray_answers_pending() {
  if (!tray_pending_since_) tray_pending_since_ = g_get_monotonic_time();
}

void Host::tray_answers_settled() { tray_pending_since_ = 0; }

// Not shown yet, but perhaps in a moment: while the StatusNotifier side still
// waits for its answers, and while a system tray may still embed the XEmbed
// icon just shown; each for a bounded time.
TrayState Host::tray_state() {
  if (tray_shown()) return TrayState::Shown;
  const gint64 now = g_get_monotonic_time();
  if (tray_pending_since_ && now - tray_pending_since_ < kTrayAnswerBoundUs) return TrayState::Unknown;
  return xembed_may_embed(now) ? TrayState::Unknown : TrayState::Absent;
}

}  // namespace dz::platform

namespace dz::platform {

void Host::flush_tray_bus(std::chrono::milliseconds within) {
  if (!tray_bus_) return;
  // The flush completes on a context of its own, so that nothing else of the
  // main loop runs once it has been asked to end.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  bool done = false;
  g_dbus_connection_flush(
      tray_bus_, nullptr,
      +[](GObject* bus, GAsyncResult* result, gpointer flag) {
        g_dbus_connection_flush_finish(G_DBUS_CONNECTION(bus), result, nullptr);
        *static_cast<bool*>(flag) = true;
      },
      &done);
  const gint64 deadline = g_get_monotonic_time() + std::chrono::microseconds(within).count();
  while (!done && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(context, FALSE)) g_usleep(1000);
  }
  g_main_context_pop_thread_default(context);
  // A flush still running past the bound completes on this context, which is
  // never iterated again: it is left to the process's end with the flag.
  if (done) g_main_context_unref(context);
}

}  // namespace dz::platform
