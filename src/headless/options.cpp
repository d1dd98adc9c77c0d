/*
 * Reads the 16-bit option values of the headless modes and supplies the closing help lines they
 * have in common.
 */
#include "headless/options.hpp"

#include "headless/number_parse.hpp"

namespace dz::headless {

Result<uint16_t> parse_u16_option(std::string_view name, std::optional<std::string_view> value) {
  // A missing value is told apart from an empty one: only the missing one gets a message that
  // names the option, the empty one fails with the parser's own text.
  if (!value) return Err(std::string(name) + " requires a value");
  // 65535 passes; 65536 is refused at its last digit, since 6553 > (65535 - 6) / 10 = 6552.
  return parse_unsigned<uint16_t>(*value);
}

std::vector<std::string> output_help_lines() {
  return {
      "Output: result lines on standard output, one line each, tag first. The key=value lines are for people:",
      "values are printed raw and may hold blanks and \"=\". Scripts read the *_JSON lines (compact JSON of the",
      "same results) where a mode prints them, else the exit code and the lines' tags. A failure ends the mode",
      "with \"HEADLESS_FAIL <text>\" on standard error; the text is the device's or the program's own (some",
      "texts are Chinese). Lines printed before a failure stay.",
      "Exit codes: 0 success; 1 failure (bad options included, and results that could not be written);",
      "101 an internal fault.",
  };
}

}  // namespace dz::headless
