#include "main/desktop_tray.hpp"

#include <algorithm>
#include <utility>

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

std::vector<std::string> HeldClose::still_held(const std::vector<std::string>& running) {
  std::vector<std::string> held;
  for (const auto& kind : work_) {
    if (std::find(running.begin(), running.end(), kind) != running.end()) held.push_back(kind);
  }
  if (held.empty()) work_.clear();
  return held;
}

namespace {

// The page hears of the held close now, if it listens, and reads it when it
// starts otherwise.
void tell_page(platform::WebviewApp& app, HeldClose& held, std::vector<std::string> work) {
  app.events().emit(kCloseDeferredEvent, Json{{"work", work}});
  held.hold(std::move(work));
}

}  // namespace

void hide_on_close(platform::WebviewWindow& window, platform::WindowEvent& event, const RunningWork& back_end_work,
                   HeldClose& held) {
  if (event.kind != platform::WindowEventKind::CloseRequested) return;
  const platform::TrayState tray = window.app().tray_state();
  // The back end's own work is counted before anything else: whatever state
  // the page is in (given up, a sign-in card), the end would cut it off.
  if (tray == platform::TrayState::Absent && window.page_given_up()) {
    if (!back_end_work || back_end_work().empty()) return;
    event.prevent_close();
    (void)window.minimize();
    return;
  }
  // From here on the close itself never goes ahead: the window hides or
  // minimizes, or the program ends once the page has answered.
  event.prevent_close();
  // Failures are ignored: the close stays prevented either way.
  if (tray == platform::TrayState::Shown) {
    (void)window.hide();
    return;
  }
  if (tray == platform::TrayState::Unknown) {
    // The tray may yet show the icon; the page says why the window stayed,
    // naming the back end's work that runs, when any does.
    (void)window.minimize();
    const std::vector<std::string> work = back_end_work ? back_end_work() : std::vector<std::string>{};
    if (!work.empty()) tell_page(window.app(), held, work);
    return;
  }
  window.ask_page_work([&window, back_end_work, &held](std::vector<std::string> page_work) {
    std::vector<std::string> work = back_end_work ? back_end_work() : std::vector<std::string>{};
    for (auto& kind : page_work) {
      if (std::find(work.begin(), work.end(), kind) == work.end()) work.push_back(std::move(kind));
    }
    platform::WebviewApp& app = window.app();
    if (work.empty()) {
      app.exit(0);
      return;
    }
    (void)window.minimize();
    tell_page(app, held, std::move(work));
  });
}

}  // namespace dz
