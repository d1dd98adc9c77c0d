#pragma once
// Monotonic deadlines for every bounded wait, and the wall clock for stored
// times and dates.
#include <chrono>
#include <cstdint>
#include <string>

namespace dz {

using SteadyClock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

class Deadline {
 public:
  explicit Deadline(SteadyClock::time_point at) : at_(at) {}
  static Deadline after(SteadyClock::duration d) { return Deadline(SteadyClock::now() + d); }

  SteadyClock::time_point at() const { return at_; }
  bool expired() const { return SteadyClock::now() >= at_; }
  // Time left, never negative.
  SteadyClock::duration remaining() const {
    auto left = at_ - SteadyClock::now();
    return left.count() > 0 ? left : SteadyClock::duration::zero();
  }
  int64_t remaining_ms() const {
    return std::chrono::ceil<Millis>(remaining()).count();
  }

 private:
  SteadyClock::time_point at_;
};

// Milliseconds and whole seconds since 1970-01-01 UTC; a clock set before 1970 gives 0.
int64_t unix_millis();
int64_t unix_seconds();

struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Days since 1970-01-01 to a proleptic Gregorian date.
CivilDate civil_from_days(int64_t days);

// Today's UTC date as "YYYY-MM-DD".
std::string utc_date_text();

}  // namespace dz
