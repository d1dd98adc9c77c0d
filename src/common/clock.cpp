/*
 * Reads the system clock as time since 1970 and turns day counts into calendar dates by integer
 * arithmetic alone, without time zones or the C library's date functions.
 */
#include "common/clock.hpp"

#include <fmt/format.h>

namespace dz {

int64_t unix_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<Millis>(since).count();
  return ms > 0 ? ms : 0;
}

int64_t unix_seconds() { return unix_millis() / 1000; }

CivilDate civil_from_days(int64_t z) {
  // Howard Hinnant's days_from_civil inverse.
  z += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down: z = -1 gives
  // era -1 and doe 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // The computed year starts in March, so January and February belong to the next calendar year.
  // Day 0 gives y = 1969 and m = 1, hence 1970-01-01.
  return {m <= 2 ? y + 1 : y, m, d};
}

std::string utc_date_text() {
  const CivilDate date = civil_from_days(unix_seconds() / 86400);
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

}  // namespace dz
