#include "common/progress_pace.hpp"

#include <algorithm>

namespace dz {

bool ProgressPace::due(uint64_t done, std::optional<uint64_t> total, Clock::time_point now) {
  const bool known = total && *total > 0;
  const int percent = known ? static_cast<int>(done >= *total ? 100 : done * 100 / *total) : -1;
  const bool first = !sent_ || (*sent_ == 0 && done > 0);
  const bool last = known && done >= *total && sent_ != done;
  if (!first && !last && percent <= percent_ && now - at_ < interval_) return false;
  sent_ = done;
  percent_ = std::max(percent_, percent);
  at_ = now;
  return true;
}

}  // namespace dz
