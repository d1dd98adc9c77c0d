#pragma once
// The low-speed bound of a running download.
#include <chrono>
#include <cstdint>
#include <vector>

namespace dz::downloads {

// Watches the bytes written so far against the low-speed floor: too slow once
// a whole span has been watched and the average over the last span is below
// the floor. A zero floor or span never judges.
class LowSpeedWatch {
 public:
  LowSpeedWatch(uint64_t floor_bytes_per_second, std::chrono::milliseconds span);
  bool too_slow(std::chrono::steady_clock::time_point now, uint64_t written);

 private:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    uint64_t written;
  };
  uint64_t floor_;
  std::chrono::milliseconds span_;
  std::chrono::milliseconds step_;
  std::vector<Sample> samples_;  // oldest first, one per step
};

}  // namespace dz::downloads
