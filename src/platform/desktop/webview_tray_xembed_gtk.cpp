// The tray icon on panels with only the freedesktop system tray (XEmbed: the
// icon is a small window that the panel's tray manager embeds), such as the
// trays of i3bar, polybar or older LXDE and Xfce panels: a GtkStatusIcon with
// the same tooltip, image and menu as the StatusNotifierItem. It is shown
// while no StatusNotifier host shows the item (webview_tray_gtk.cpp decides)
// and is made the first time it is needed.
//
// GtkStatusIcon is deprecated in GTK 3, but it is GTK's only XEmbed tray icon
// and still works wherever an X11 tray manager runs; only this file uses it.
#include "platform/desktop/webview_host_gtk.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace dz::platform {
namespace {

// How long a system tray is given to embed the icon once it is shown.
constexpr gint64 kXembedEmbedBoundUs = 3 * G_USEC_PER_SEC;

}  // namespace

void Host::make_xembed_menu() {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : tray_.menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    g_object_set_data_full(G_OBJECT(entry), "dz-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(&Host::on_xembed_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  tray_xembed_menu_ = GTK_WIDGET(g_object_ref_sink(menu));
}

void Host::show_xembed_icon(bool visible) {
  if (!tray_xembed_) {
    if (!visible || !tray_pixbuf_) return;
    tray_xembed_ = gtk_status_icon_new_from_pixbuf(tray_pixbuf_);
    gtk_status_icon_set_tooltip_text(tray_xembed_, tray_.tooltip.c_str());
    g_signal_connect(tray_xembed_, "activate", G_CALLBACK(&Host::on_xembed_activate), this);
    g_signal_connect(tray_xembed_, "popup-menu", G_CALLBACK(&Host::on_xembed_popup), this);
    g_signal_connect(tray_xembed_, "button-press-event", G_CALLBACK(&Host::on_xembed_button), this);
    g_signal_connect(tray_xembed_, "button-release-event", G_CALLBACK(&Host::on_xembed_button), this);
    g_signal_connect(tray_xembed_, "notify::embedded", G_CALLBACK(&Host::on_xembed_embedded), this);
    xembed_shown_since_ = g_get_monotonic_time();
    return;
  }
  if (gtk_status_icon_get_visible(tray_xembed_) != static_cast<gboolean>(visible)) {
    gtk_status_icon_set_visible(tray_xembed_, visible);
    if (visible) xembed_shown_since_ = g_get_monotonic_time();
  }
}

bool Host::xembed_embedded() const {
  return tray_xembed_ && gtk_status_icon_get_visible(tray_xembed_) && gtk_status_icon_is_embedded(tray_xembed_);
}

bool Host::xembed_may_embed(gint64 now) const {
  return tray_xembed_ && gtk_status_icon_get_visible(tray_xembed_) && !gtk_status_icon_is_embedded(tray_xembed_) &&
         xembed_shown_since_ && now - xembed_shown_since_ < kXembedEmbedBoundUs;
}

void Host::on_xembed_item(GtkMenuItem* item, gpointer self) {
  auto* host = static_cast<Host*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "dz-item-id"));
  if (host->tray_.on_menu && id) host->tray_.on_menu(*host, id);
}

// "activate" without a pointer event: the icon activated from the keyboard,
// taken as the primary click. A left press, which GTK would also turn into
// "activate", is held back in on_xembed_button.
void Host::on_xembed_activate(GtkStatusIcon*, gpointer self) {
  auto* host = static_cast<Host*>(self);
  if (host->tray_.on_icon) {
    host->tray_.on_icon(*host, {TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Released});
  }
}

// A right press (or the menu key) opens the menu; the icon's own events come
// from on_xembed_button.
void Host::on_xembed_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
  auto* host = static_cast<Host*>(self);
  gtk_menu_popup(GTK_MENU(host->tray_xembed_menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button,
                 time);
}

// Every press and release of the pointer's three buttons on the icon, as the
// icon's event: a press or a release, and for the second press of a double
// click the double click. GTK would show a left click on its press
// ("activate"), so a left press stops here; the others go on to GTK, which
// opens the menu on a right press.
gboolean Host::on_xembed_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* host = static_cast<Host*>(self);
  MouseButton button;
  switch (event->button) {
    case GDK_BUTTON_PRIMARY: button = MouseButton::Left; break;
    case GDK_BUTTON_MIDDLE: button = MouseButton::Middle; break;
    case GDK_BUTTON_SECONDARY: button = MouseButton::Right; break;
    default: return FALSE;  // the wheel and the side buttons
  }
  TrayIconEvent icon_event{TrayIconEventKind::Click, button, MouseButtonState::Pressed};
  if (event->type == GDK_BUTTON_RELEASE) {
    icon_event.state = MouseButtonState::Released;
  } else if (event->type == GDK_2BUTTON_PRESS) {
    icon_event.kind = TrayIconEventKind::DoubleClick;
  } else if (event->type != GDK_BUTTON_PRESS) {
    return FALSE;  // a triple click's third press: its first press was told
  }
  if (host->tray_.on_icon) host->tray_.on_icon(*host, icon_event);
  return button == MouseButton::Left && event->type != GDK_BUTTON_RELEASE;
}

// A tray manager that goes away (a panel that quits) leaves the icon
// unembedded until the next one takes it; once a tray has taken the icon,
// its going is known at once (no time to embed is given any more).
void Host::on_xembed_embedded(GObject*, GParamSpec*, gpointer self) {
  auto* host = static_cast<Host*>(self);
  if (host->tray_xembed_ && gtk_status_icon_is_embedded(host->tray_xembed_)) host->xembed_shown_since_ = 0;
  host->restore_if_trayless();
}

void Host::release_xembed_icon() {
  if (tray_xembed_) {
    g_signal_handlers_disconnect_by_data(tray_xembed_, this);
    g_object_unref(tray_xembed_);
  }
  if (tray_xembed_menu_) {
    gtk_widget_destroy(tray_xembed_menu_);
    g_object_unref(tray_xembed_menu_);
  }
  if (tray_pixbuf_) g_object_unref(tray_pixbuf_);
}

}  // namespace dz::platform

#pragma GCC diagnostic pop
