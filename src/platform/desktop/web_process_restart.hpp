#pragma once
// When the web view's page process ends unexpectedly the window would stay
// blank: the host loads the page again, but at most a few times a minute; a
// page that keeps ending its process gets a plain error text instead.
#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace dz::platform {

struct WebProcessRestartTimings {
  std::chrono::milliseconds window{60000};  // the reloads are counted over this time
  int max_reloads = 3;                      // at most this many reloads within it
};

// The plain text the window shows once the page is no longer loaded again.
inline constexpr std::string_view kPageGaveUpText =
    "页面进程多次意外结束，已停止重新加载。请退出 DeziZovav 后重新启动。\n\n"
    "The page's process ended unexpectedly several times and the page is not loaded again. "
    "Quit DeziZovav and start it again.";

class WebProcessRestarts {
 public:
  explicit WebProcessRestarts(WebProcessRestartTimings timings = {}) : timings_(timings) {}

  // One ended process at `now`: true when the page may be loaded again (the
  // reload is counted), false when the window's reloads are used up.
  bool allow_reload(std::chrono::steady_clock::time_point now);
  const WebProcessRestartTimings& timings() const { return timings_; }

 private:
  WebProcessRestartTimings timings_;
  std::deque<std::chrono::steady_clock::time_point> reloads_;
};

// The application log's line for one ended page process: the reason as the
// web view gives it ("crashed", "exceeded its memory limit", ...) and what the
// host does about it.
std::string web_process_ended_line(std::string_view reason, bool reloading, const WebProcessRestartTimings& timings);

}  // namespace dz::platform
