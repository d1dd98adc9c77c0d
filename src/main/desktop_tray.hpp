#pragma once
// The tray and the main window of the desktop application: the tray's setup
// step with its menu and icon handlers, and the close rule of every window.
// Called by the host on its event loop; they touch nothing but the host.
#include <string_view>

#include "common/result.hpp"
#include "platform/desktop/webview_app.hpp"

namespace dz {

// Shows the window labelled "main", restores it when minimized and focuses
// it; each request is made whatever the one before it answered. Nothing when
// there is no such window.
void show_main_window(platform::WebviewApp& app);

// "tray-show" shows the main window, "tray-quit" ends the application with
// code 0; any other id does nothing.
void on_tray_menu_event(platform::WebviewApp& app, std::string_view item_id);

// A left click, once the button is released, and a left double click show
// the main window; every other event does nothing.
void on_tray_icon_event(platform::WebviewApp& app, const platform::TrayIconEvent& event);

// Builds the tray icon with its tooltip, image and two-item menu.
Status setup_tray(platform::WebviewApp& app);

// A close request never ends the application: the window is hidden when a
// tray host shows the icon (the tray brings it back), else minimized, so that
// it stays on the task bar.
void hide_on_close(platform::WebviewWindow& window, platform::WindowEvent& event);

}  // namespace dz
