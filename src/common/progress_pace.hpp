#pragma once
// How often a long transfer tells its progress: at a human rate, not once per
// block. A report is due once `interval` has gone by since the last one sent
// (each becomes a page event, and a bar drawn ten times a second moves as
// smoothly as one drawn per block); the first, the first that carries bytes
// and the last (all of a known total) are always due: a transfer that stalls
// right after its first block has still told that bytes arrived.
#include <chrono>
#include <cstdint>
#include <optional>

namespace dz {

class ProgressPace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{100};

  explicit ProgressPace(std::chrono::milliseconds interval = kInterval) : interval_(interval) {}

  // Whether the report of `done` of `total` is due at `now`; a due report
  // counts as sent.
  bool due(uint64_t done, std::optional<uint64_t> total, Clock::time_point now = Clock::now());
  // Whether the last report that was due is behind `done` (so that a
  // transfer of unknown total can still send its last one).
  bool behind(uint64_t done) const { return !sent_ || *sent_ != done; }

 private:
  std::chrono::milliseconds interval_;
  std::optional<uint64_t> sent_;
  Clock::time_point at_{};
};

}  // namespace dz
