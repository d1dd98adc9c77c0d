/*
 * Builds the two lines that run_uncut hands to the interrupt hold before the write starts, so both
 * are ready when a signal comes.
 */
#include "headless/uncut_write.hpp"

#include <fmt/format.h>

#include "headless/output_format.hpp"

namespace dz::headless {

namespace {

std::string duration_text(std::chrono::milliseconds longest) {
  // Both divisions round up so that the stated bound is never too short: 1 ms reads "1 s", 119001
  // ms becomes 120 s and reads "2 min", 121 s reads "3 min".
  const auto seconds = (longest.count() + 999) / 1000;
  if (seconds < 120) return fmt::format("{} s", seconds);
  return fmt::format("{} min", (seconds + 59) / 60);
}

}  // namespace

std::string first_interrupt_notice(const UncutWriteTexts& texts, std::chrono::milliseconds longest) {
  return field_text(fmt::format("dezizovav: the firmware write to {0} goes on to the device's verdict (at most about "
                                "{1}); a second Ctrl-C stops at once and leaves {0} mid-upgrade",
                                texts.device, duration_text(longest)));
}

std::string second_interrupt_failure(const UncutWriteTexts& texts) {
  return failure_line(fmt::format("upgrade stopped by a second signal: {} left mid-upgrade; {}", texts.device,
                                  texts.recovery));
}

}  // namespace dz::headless
