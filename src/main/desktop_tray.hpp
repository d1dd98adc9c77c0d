#pragma once
// The tray and the main window of the desktop application: the tray's setup
// step with its menu and icon handlers, and the close rule of every window.
// Called by the host on its event loop; they touch nothing but the host.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The event that tells the page a close only minimized the window because
// work that the program's end would cut off is running (no tray shows the
// icon). Its payload {"work": [...]} names that work: the back end's kinds
// (commands/long_work.hpp) and the page's own (such as "upgrade").
inline constexpr std::string_view kCloseDeferredEvent = "window-close-deferred";

// The kinds of the back end's work that run now.
using RunningWork = std::function<std::vector<std::string>()>;

// The close that running work holds, kept for a page that was not there to
// hear of it (one still loading at start, or loading again after its process
// ended): the page reads it when it starts and says why the window stayed.
// Kept until the page's notice of it goes (dismissed, or its work ended), or
// until none of its work runs any more. Used on the event loop only.
class HeldClose {
 public:
  // A close that `work` holds: the kinds the page is told of.
  void hold(std::vector<std::string> work) { work_ = std::move(work); }
  // The kinds of the held close that still run, among the back end's
  // `running` (a page that reads this has no work of its own yet); a close
  // none of whose work runs is forgotten.
  std::vector<std::string> still_held(const std::vector<std::string>& running);
  // The page's notice of the held close has gone.
  void dismiss() { work_.clear(); }

 private:
  std::vector<std::string> work_;
};

// The close rule of every window. Where a tray host shows the icon, a close
// hides the window (the tray brings it back and quits). While the tray's
// state is not known yet (a panel that answers slowly at start), a close
// minimizes it. Where no tray shows it, the tray cannot quit the program, so
// a close ends it (code 0) unless work runs that the end would cut off: the
// back end's (`back_end_work`) or the page's own, which the page is asked for
// (a page that does not answer in time runs nothing). Then the window is
// minimized, stays on the task bar, and the page is told with
// kCloseDeferredEvent. A window whose page was given up has nothing to show
// the notice in: it closes at once unless the back end's work runs, which
// holds it minimized all the same. While the tray's state is not known, the
// page is told of the back end's work that holds the close too. Every close
// the page is told of is kept in `held` as well, for a page that was not
// listening.
void hide_on_close(platform::WebviewWindow& window, platform::WindowEvent& event, const RunningWork& back_end_work,
                   HeldClose& held);

}  // namespace dz
