#pragma once
// Remote input to the receiver's screen: a tap, a swipe or a named gesture,
// checked whole before anything is sent.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "ui_capture_service/timings.hpp"

namespace dz::ui_capture_service {

struct UiInputAction {
  std::string kind;  // "tap", "swipe" or "gesture"
  std::optional<std::string> gesture;
  std::optional<uint16_t> x;
  std::optional<uint16_t> y;
  std::optional<uint16_t> x2;
  std::optional<uint16_t> y2;
};

// Reads an action from an object (unknown keys ignored, null as absent) or
// from an array of exactly six values in the order kind, gesture, x, y, x2, y2.
Result<UiInputAction> extract_ui_input_action(const Json& value);

struct UiInputRequest {
  std::string path;
  UiInputAction action;
  bool force = false;  // skip the capability gate
};

struct UiInputResult {
  std::string action;  // "tap:{},{}", "swipe:{},{}->{},{}" or "gesture:{}"
  std::string requestedPath;
  std::string actualPath;
};

Json to_json(const UiInputResult& result);
std::string ui_input_result_json(const UiInputResult& result);

// The gesture names that a gesture action takes, in the order of their codes.
std::vector<std::string_view> ui_gesture_names();

// The 0x0D payload and the description of a valid action, or the first
// validation text.
struct EncodedInput {
  std::vector<uint8_t> payload;
  std::string description;
};
Result<EncodedInput> encode_ui_input(const UiInputAction& action);

// Validates, then sends the input to the first candidate that answers.
Result<UiInputResult> send_ui_input(const std::string& path, const UiInputAction& action,
                                    const Timings& timings = {});

// The guard, the gate unless forced, and the input.
Result<UiInputResult> send_ui_input_guarded(const std::string& path, std::string_view guard_label,
                                            const UiInputRequest& request, const Timings& timings = {});

// The input as a timed job (guard label "ui input").
Result<UiInputResult> ui_input_job(std::string_view label, std::chrono::milliseconds wait, UiInputRequest request,
                                   const Timings& timings = {});

}  // namespace dz::ui_capture_service
