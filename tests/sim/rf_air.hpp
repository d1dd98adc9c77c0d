#pragma once
// The radio between simulated devices: transmitters in pairing mode announce
// themselves here, and a receiver that is pairing a slot takes one of them.
// A transmitter is in pairing mode for a window after its start order (or for
// as long as a scenario keeps it there, which the receiver's slot models with
// `in_range`).
//
// Locking: a device takes the air's lock only while holding its own, never
// the other way round, so the air never calls into a device.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/family_model.hpp"

namespace dz::sim {

class RfAir {
 public:
  using Clock = std::chrono::steady_clock;

  // A transmitter enters pairing mode until `until` (a new start replaces the
  // old announcement). `unit` is what a receiver will see of it over RF.
  void announce(const void* tx, const UnitModel& unit, Clock::time_point until);
  // It leaves pairing mode without pairing.
  void withdraw(const void* tx);

  // A receiver takes the longest-waiting transmitter in pairing mode that no
  // one has taken yet, at `now`. It holds it until it settles or releases it.
  struct Claim {
    const void* tx = nullptr;
    UnitModel unit;
  };
  std::optional<Claim> claim(const void* rx, Clock::time_point now);
  // The claimed transmitter is paired with the receiver's access code.
  void settle(const void* tx, uint32_t access_code);
  // The receiver gave up on it (pairing stopped); it stays in pairing mode.
  void release(const void* tx);

  // The access code a transmitter was paired with, once it has been.
  std::optional<uint32_t> paired_code(const void* tx) const;

  // Everything a device announced or took goes when it goes.
  void forget(const void* device);

 private:
  struct Entry {
    const void* tx = nullptr;
    UnitModel unit;
    Clock::time_point until;
    const void* claimed_by = nullptr;
    std::optional<uint32_t> code;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // in announcement order
};

// The air every simulated device of this process shares.
std::shared_ptr<RfAir> process_rf_air();

}  // namespace dz::sim
