#pragma once
// What the modes' option tables share: the rows of `--device-path` and
// `--target`, the 16-bit value options, and the help's common lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cli_options.hpp"
#include "common/result.hpp"

namespace dz::headless {

// `--device-path` of a mode that picks its device for its `--target`, and
// of a mode that always works on the receiver.
inline constexpr cli::OptionDoc kDevicePathDoc{
    "--device-path", "PATH",
    "the HID interface to use: its whole path (\"path\" in HEADLESS_SCAN_JSON) or the short path that result "
    "lines print (path=...)",
    {}, "the mode waits up to 30 s for a device that answers for the target"};
inline constexpr cli::OptionDoc kReceiverPathDoc{
    "--device-path", "PATH",
    "the receiver's HID interface: its whole path (\"path\" in HEADLESS_SCAN_JSON) or the short path that result "
    "lines print (path=...)",
    {}, "the mode waits up to 30 s for a receiver on USB that answers"};

// The target names of parse_target_name.
inline constexpr std::string_view kTargetNames = "rx, tx1, tx2, tx3, tx4, box or local, in any letter case";

// `--target` with its meaning in the mode.
constexpr cli::OptionDoc target_doc(std::string_view meaning) {
  return {"--target", "NAME", meaning, kTargetNames, "rx (also when NAME is missing)"};
}

// "{} requires a value", or the integer parser's text.
Result<uint16_t> parse_u16_option(std::string_view name, std::optional<std::string_view> value);

// The help's last lines, the same for every mode: where results go and the
// exit codes.
std::vector<std::string> output_help_lines();

}  // namespace dz::headless
