/*
 * Keeps one mutex-guarded list in which a transmitter's entry goes from waiting to claimed to
 * paired. A claim marks the entry with its receiver, then settle stores the code or release clears
 * the mark. Devices are told apart by address alone, and those pointers are never dereferenced
 * here.
 */
#include "sim/rf_air.hpp"

#include <algorithm>

namespace dz::sim {

void RfAir::announce(const void* tx, const UnitModel& unit, Clock::time_point until) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.tx == tx; });
  entries_.push_back(Entry{tx, unit, until, nullptr, std::nullopt});
}

void RfAir::withdraw(const void* tx) {
  std::lock_guard lock(mutex_);
  // A paired entry stays, so paired_code still answers after the withdrawal.
  std::erase_if(entries_, [&](const Entry& e) { return e.tx == tx && !e.code; });
}

std::optional<RfAir::Claim> RfAir::claim(const void* rx, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    // Expired entries are skipped rather than erased, and a device can't claim its own
    // announcement.
    if (e.code || e.claimed_by || e.until < now || e.tx == rx) continue;
    e.claimed_by = rx;
    return Claim{e.tx, e.unit};
  }
  return std::nullopt;
}

void RfAir::settle(const void* tx, uint32_t access_code) {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    if (e.tx == tx) e.code = access_code;
  }
}

void RfAir::release(const void* tx) {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    if (e.tx == tx && !e.code) e.claimed_by = nullptr;
  }
}

std::optional<uint32_t> RfAir::paired_code(const void* tx) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_) {
    if (e.tx == tx) return e.code;
  }
  return std::nullopt;
}

void RfAir::forget(const void* device) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.tx == device; });
  // A transmitter whose receiver goes away before settling becomes claimable again.
  for (auto& e : entries_) {
    if (e.claimed_by == device) e.claimed_by = nullptr;
  }
}

std::shared_ptr<RfAir> process_rf_air() {
  static const std::shared_ptr<RfAir> air = std::make_shared<RfAir>();
  return air;
}

}  // namespace dz::sim
