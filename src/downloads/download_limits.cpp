// The timings and size bounds the page's downloads run with, and the texts of
// the bounds.
#include <fmt/format.h>

#include "common/process_value.hpp"
#include "downloads/download_limits.hpp"

namespace dz::downloads {

Timings command_timings() { return process_value<Timings>().get(); }

void set_command_timings(const Timings& timings) { process_value<Timings>().set(timings); }

std::string too_slow_text(const Timings& timings) {
  return fmt::format("download too slow: under {} bytes/s for {:g} s", timings.low_speed_floor,
                     static_cast<double>(timings.low_speed_span.count()) / 1000.0);
}

std::string bound_minutes_text(std::chrono::milliseconds bound) {
  return fmt::format("{:g}", static_cast<double>(bound.count()) / 60000.0);
}

}  // namespace dz::downloads
