#include "main/desktop_tray.hpp"

namespace dz {

using platform::MouseButton;
using platform::MouseButtonState;
using platform::TrayIconEventKind;

void show_main_window(platform::WebviewApp& app) {
  platform::WebviewWindow* window = app.get_window("main");
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void on_tray_menu_event(platform::WebviewApp& app, std::string_view item_id) {
  if (item_id == "tray-show") {
    show_main_window(app);
  } else if (item_id == "tray-quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(platform::WebviewApp& app, const platform::TrayIconEvent& event) {
  if (event.button != MouseButton::Left) return;
  const bool released_click = event.kind == TrayIconEventKind::Click && event.state == MouseButtonState::Released;
  if (released_click || event.kind == TrayIconEventKind::DoubleClick) show_main_window(app);
}

Status setup_tray(platform::WebviewApp& app) {
  platform::TrayIconSpec tray;
  tray.tooltip = "DeziZovav";
  tray.png = app.context().icons.tray_png;
  tray.menu = {{"tray-show", "显示 DeziZovav"}, {"tray-quit", "退出 DeziZovav"}};
  tray.on_menu = on_tray_menu_event;
  tray.on_icon = on_tray_icon_event;
  return app.add_tray_icon(tray);
}

void hide_on_close(platform::WebviewWindow& window, platform::WindowEvent& event, bool work_running) {
  if (event.kind != platform::WindowEventKind::CloseRequested) return;
  platform::WebviewApp& app = window.app();
  if (!app.tray_available() && (window.page_given_up() || !work_running)) return;
  event.prevent_close();
  // Failures are ignored: the close stays prevented either way.
  if (app.tray_available()) {
    (void)window.hide();
    return;
  }
  (void)window.minimize();
  app.events().emit(kCloseDeferredEvent, Json::object());
}

}  // namespace dz
