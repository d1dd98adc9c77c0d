#pragma once
// --headless-ota: the firmware upgrade of one target or of a set of
// transmitters through the receiver, proven by the version the device
// reports afterwards, with a one-by-one rescue when a parallel upgrade fails.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "headless/device_choice.hpp"
#include "headless/mode_context.hpp"

namespace dz::headless {

// "0x" and one or two hexadecimal digits (an optional '+'), or a list of
// transmitter names separated by ','.
Result<uint8_t> parse_target_map(std::string_view value);

// Only the ASCII digits and '.' of the text, in order.
std::string keep_version_chars(std::string_view text);

// Searches the target again and again until it reports the expected version
// (compared by digits and dots), keeps reporting another one (three times
// from 45 s on), or the time-out passes.
Result<std::string> wait_for_expected_version(uint8_t target, const std::string& expected,
                                              std::chrono::milliseconds timeout, const ModeContext& ctx,
                                              const std::function<Result<FoundDevice>(uint8_t)>& search);

}  // namespace dz::headless
