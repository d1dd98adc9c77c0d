/*
 * Turns a JSON description of a tap, swipe or named gesture into the bytes of the input command
 * and sends them to the receiver. Extraction checks only the shape and types of the fields; which
 * of them an action needs is decided later, when it is encoded. A job runs the guarded send, which
 * takes the path's guard, passes the capability gate unless forced, then encodes and asks the
 * candidate paths until one answers. The result pairs a readable description of the action with
 * the path asked for and the one that answered.
 */
#include "ui_capture_service/ui_input.hpp"

#include <array>
#include <fmt/format.h>

#include "common/json_read.hpp"
#include "device_service/device_job.hpp"
#include "device_service/in_flight_guard.hpp"
#include "hid_transport/hid_paths.hpp"
#include "ui_capture_service/screen_capture.hpp"
#include "ui_capture_service/ui_request.hpp"

namespace dz::ui_capture_service {

namespace {

// The record name appears in the error texts for values of the wrong type or length. The field
// count ties together the key list, the pointer array and the indices used in read_fields.
constexpr std::string_view kRecordName = "struct UiInputAction";
constexpr size_t kFields = 6;

// UiInputKind
constexpr uint8_t kKindGesture = 1, kKindTap = 2, kKindSwipe = 3;

struct GestureCode {
  std::string_view name;
  uint8_t code;
};
// The codes go out on the wire, so they must stay with their names. The order of the entries
// matters only to ui_gesture_names, which lists them as they stand.
constexpr std::array<GestureCode, 6> kGestures{{
    {"down", 1}, {"up", 2}, {"left", 3}, {"right", 4}, {"back", 5}, {"home", 6}}};

// Two levels of outcome: an error means a value of the wrong type, while a success holding nothing
// means the field was absent or null.
Result<std::optional<std::string>> optional_text(const Json* value) {
  if (!value || value->is_null()) return std::optional<std::string>();
  auto text = json_read::read_string(*value);
  if (!text) return Err(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<uint16_t>> optional_u16(const Json* value) {
  if (!value || value->is_null()) return std::optional<uint16_t>();
  auto number = json_read::read_int<uint16_t>(*value);
  if (!number) return Err(std::move(number.error()));
  return std::optional<uint16_t>(*number);
}

// The six fields, each given as a value or absent (nullptr).
Result<UiInputAction> read_fields(const std::array<const Json*, kFields>& f) {
  // Fields are read in record order and the first bad one ends the reading, so a value with
  // several faults reports the earliest.
  UiInputAction a;
  if (!f[0]) return Err(json_read::missing_field("kind"));
  auto kind = json_read::read_string(*f[0]);
  if (!kind) return Err(std::move(kind.error()));
  a.kind = std::move(*kind);
  auto gesture = optional_text(f[1]);
  if (!gesture) return Err(std::move(gesture.error()));
  a.gesture = std::move(*gesture);
  // Must follow the order of the keys from index 2 on: f[2] fills x and f[5] fills y2. A swap here
  // would exchange coordinates without any error.
  std::optional<uint16_t>* coordinates[4] = {&a.x, &a.y, &a.x2, &a.y2};
  for (size_t i = 0; i < 4; ++i) {
    auto value = optional_u16(f[2 + i]);
    if (!value) return Err(std::move(value.error()));
    *coordinates[i] = *value;
  }
  return a;
}

// Low byte first: 294 is 0x0126 and goes out as 26 01.
void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

// Accepts an object or an array of exactly six values. In an object, unknown keys are ignored and
// missing ones stay nullptr; in an array, the position decides the field.
Result<UiInputAction> extract_ui_input_action(const Json& value) {
  static constexpr std::array<std::string_view, kFields> kKeys{"kind", "gesture", "x", "y", "x2", "y2"};
  std::array<const Json*, kFields> fields{};
  if (value.is_object()) {
    for (size_t i = 0; i < kFields; ++i) {
      auto it = value.find(kKeys[i]);
      // Points into the caller's value without copying, which holds because read_fields finishes
      // before this function returns.
      if (it != value.end()) fields[i] = &*it;
    }
    return read_fields(fields);
  }
  if (value.is_array()) {
    if (value.size() < kFields)
      return Err(json_read::invalid_length(value.size(), fmt::format("{} with {} elements", kRecordName, kFields)));
    if (value.size() > kFields) return Err(json_read::invalid_length(value.size(), "fewer elements in array"));
    for (size_t i = 0; i < kFields; ++i) fields[i] = &value[i];
    // Positional values are all present; only the kind may not be null.
    return read_fields(fields);
  }
  return Err(json_read::invalid_type(value, kRecordName));
}

Json to_json(const UiInputResult& r) {
  Json j = Json::object();
  j["action"] = r.action;
  j["requestedPath"] = r.requestedPath;
  j["actualPath"] = r.actualPath;
  return j;
}

std::string ui_input_result_json(const UiInputResult& result) { return to_compact(to_json(result)); }

// The views refer to string literals, so they stay valid after the returned vector is gone.
std::vector<std::string_view> ui_gesture_names() {
  std::vector<std::string_view> names;
  for (const auto& g : kGestures) names.push_back(g.name);
  return names;
}

// Checks only the fields its kind needs and ignores the rest, so a tap that also carries x2 is
// accepted. A tap at 10,20 becomes the five bytes 2, 10, 0, 20, 0 with the description
// "tap:10,20"; a swipe takes nine bytes.
Result<EncodedInput> encode_ui_input(const UiInputAction& a) {
  EncodedInput out;
  if (a.kind == "tap") {
    if (!a.x) return Err("tap x is required");
    if (!a.y) return Err("tap y is required");
    out.payload = {kKindTap};
    put_u16(out.payload, *a.x);
    put_u16(out.payload, *a.y);
    out.description = fmt::format("tap:{},{}", *a.x, *a.y);
    return out;
  }
  if (a.kind == "swipe") {
    if (!a.x) return Err("swipe x is required");
    if (!a.y) return Err("swipe y is required");
    if (!a.x2) return Err("swipe x2 is required");
    if (!a.y2) return Err("swipe y2 is required");
    out.payload = {kKindSwipe};
    for (uint16_t v : {*a.x, *a.y, *a.x2, *a.y2}) put_u16(out.payload, v);
    out.description = fmt::format("swipe:{},{}->{},{}", *a.x, *a.y, *a.x2, *a.y2);
    return out;
  }
  if (a.kind == "gesture") {
    if (!a.gesture) return Err("gesture is required");
    // Names must match exactly, case included. "home" gives the two bytes 1 and 6.
    for (const auto& g : kGestures) {
      if (g.name == *a.gesture) {
        out.payload = {kKindGesture, g.code};
        out.description = fmt::format("gesture:{}", *a.gesture);
        return out;
      }
    }
    return Err(fmt::format("unsupported gesture: {}", *a.gesture));
  }
  return Err(fmt::format("unsupported input action: {}", a.kind));
}

// Encoding comes first, so an incomplete or unknown action fails without any device traffic.
// Neither the guard nor the gate is applied here; callers that need them use
// send_ui_input_guarded.
Result<UiInputResult> send_ui_input(const std::string& path, const UiInputAction& action, const Timings& timings) {
  auto encoded = encode_ui_input(action);
  if (!encoded) return Err(std::move(encoded.error()));
  auto answer = request_first_answering(path, kInputCommand, encoded->payload, timings.input_request_ms);
  if (!answer) return Err(std::move(answer.error()));
  return UiInputResult{std::move(encoded->description), hid_transport::short_hid_path(path),
                       hid_transport::short_hid_path(answer->path)};
}

Result<UiInputResult> send_ui_input_guarded(const std::string& path, std::string_view guard_label,
                                            const UiInputRequest& request, const Timings& timings) {
  // Taken before the gate and held until the return, so the version read and the input request
  // both run under the same guard.
  auto guard = device_service::DeviceCommandGuard::acquire(path, guard_label, timings.device.guard);
  if (!guard) return Err(std::move(guard.error()));
  // Forcing skips the capability check alone; the guard still applies.
  if (!request.force) {
    if (auto gate = require_ui_capture_capability(path, timings); !gate) return Err(std::move(gate.error()));
  }
  return send_ui_input(path, request.action, timings);
}

Result<UiInputResult> ui_input_job(std::string_view label, std::chrono::milliseconds wait, UiInputRequest request,
                                   const Timings& timings) {
  // The request and timings are captured by value because the job can outlive the caller's wait.
  // The label given here names the job, while "ui input" names the guard.
  return device_service::run_device_job(label, wait, [request = std::move(request), timings] {
    return send_ui_input_guarded(request.path, "ui input", request, timings);
  });
}

}  // namespace dz::ui_capture_service
