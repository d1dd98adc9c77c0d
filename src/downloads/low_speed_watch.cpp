// The low-speed bound of a download. A body that keeps arriving, however
// slowly, never trips the idle time-out; this bound ends one that stays below
// a floor for a whole span.
#include <algorithm>

#include "downloads/low_speed_watch.hpp"

namespace dz::downloads {

// Samples are kept one per twelfth of the span, so the window slides in
// small steps without keeping one entry per progress line.
LowSpeedWatch::LowSpeedWatch(uint64_t floor_bytes_per_second, std::chrono::milliseconds span)
    : floor_(floor_bytes_per_second),
      span_(span),
      step_(std::max(std::chrono::milliseconds(1), span / 12)) {}

bool LowSpeedWatch::too_slow(std::chrono::steady_clock::time_point now, uint64_t written) {
  if (floor_ == 0 || span_.count() <= 0) return false;
  if (samples_.empty() || now - samples_.back().at >= step_) samples_.push_back({now, written});
  // Keep the newest sample that is at least a span old as the window's start.
  size_t drop = 0;
  while (drop + 1 < samples_.size() && now - samples_[drop + 1].at >= span_) ++drop;
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
  const Sample& start = samples_.front();
  const auto watched = std::chrono::duration_cast<std::chrono::milliseconds>(now - start.at);
  if (watched < span_) return false;
  const uint64_t arrived = written >= start.written ? written - start.written : 0;
  // arrived ÷ seconds < floor, without a division: arrived × 1000 < floor × ms.
  return static_cast<double>(arrived) * 1000.0 < static_cast<double>(floor_) * static_cast<double>(watched.count());
}

}  // namespace dz::downloads
