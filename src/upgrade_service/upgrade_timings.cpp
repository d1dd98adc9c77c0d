#include "upgrade_service/upgrade_timings.hpp"

#include <cmath>

namespace dz::upgrade {

namespace {

void scale(std::chrono::milliseconds& value, double factor) {
  if (value.count() < 50) return;
  value = std::chrono::milliseconds(static_cast<int64_t>(std::llround(static_cast<double>(value.count()) * factor)));
}

void scale(int& value, double factor) {
  if (value < 50) return;
  value = static_cast<int>(std::lround(static_cast<double>(value) * factor));
}

}  // namespace

UpgradeTimings UpgradeTimings::scaled(double factor) const {
  UpgradeTimings t = *this;
  // Job waits, open limits, read slices and drains are left alone: they
  // bound host-side work, not the device's pace. So is the data phase's
  // limit: the phase is the host's chunk writes, which no factor shortens.
  for (auto* v : {&t.enter_upgrade_wait, &t.retry_first_pause, &t.retry_deadline, &t.retry_pause, &t.switch_reply_wait,
                  &t.switch_settle, &t.ready_wait, &t.window, &t.window_ready, &t.erase_progress_first,
                  &t.erase_progress_every, &t.erase_log_every, &t.v1_settle_target, &t.framed_settle, &t.header_settle,
                  &t.finish_wait, &t.data_open_rounds, &t.data_open_retry, &t.backpressure_limit}) {
    scale(*v, factor);
  }
  for (auto* v : {&t.switch_write_ms, &t.start_write_ms, &t.window_write_ms, &t.high_speed_write_ms, &t.data_write_ms}) {
    scale(*v, factor);
  }
  // The high-speed window is one ready wait (the device's erase) and the
  // host's time to open and write its channels again after a start the
  // resetting firmware did not take; only the first part follows the factor.
  // Scaled whole, the window left 250 ms at 0.05, less than one reopen's
  // open limits on a busy machine.
  t.window = t.window_ready + (window - window_ready);
  return t;
}

}  // namespace dz::upgrade
