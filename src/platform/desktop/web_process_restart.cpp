/*
 * Limits page reloads over a sliding time window and words the log line for each outcome.
 */
#include "platform/desktop/web_process_restart.hpp"

#include <fmt/format.h>

namespace dz::platform {

// Granted times stand oldest first, so expired ones leave from the front; this needs calls whose
// `now` never goes back.
bool WebProcessRestarts::allow_reload(std::chrono::steady_clock::time_point now) {
  while (!reloads_.empty() && now - reloads_.front() >= timings_.window) reloads_.pop_front();
  if (static_cast<int>(reloads_.size()) >= timings_.max_reloads) return false;
  reloads_.push_back(now);
  return true;
}

std::string web_process_ended_line(std::string_view reason, bool reloading, const WebProcessRestartTimings& timings) {
  if (reloading) return fmt::format("[webview] page process ended ({}); loading the page again", reason);
  // Whole seconds: 60000 ms prints 60, 1500 ms would print 1.
  return fmt::format("[webview] page process ended ({}); already loaded again {} times within {} s, the window shows an "
                     "error text instead",
                     reason, timings.max_reloads, timings.window.count() / 1000);
}

}  // namespace dz::platform
