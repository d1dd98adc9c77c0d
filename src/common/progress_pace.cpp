/*
 * Decides whether a progress report goes out by comparing it with the last one sent.
 */
#include "common/progress_pace.hpp"

namespace dz {

bool ProgressPace::due(uint64_t done, std::optional<uint64_t> total, Clock::time_point now) {
  const bool first = !sent_ || (*sent_ == 0 && done > 0);
  // A repeated final count is not due again.
  const bool last = total && *total > 0 && done >= *total && sent_ != done;
  if (!first && !last && (now - at_ < interval_ || sent_ == done)) return false;
  sent_ = done;
  at_ = now;
  return true;
}

}  // namespace dz
