/*
 * Asks the receiver for its UI state and turns the reply bytes into a record that can be printed
 * as JSON. The job takes the path's guard, passes the capability gate and then queries; the query
 * sends a one-byte request over the candidate paths, decodes the payload and fills in the two
 * paths. Decoding touches no device, so it can be used on bytes from elsewhere.
 */
#include "ui_capture_service/ui_state.hpp"

#include <fmt/format.h>

#include "device_service/candidates.hpp"
#include "device_service/device_job.hpp"
#include "device_service/in_flight_guard.hpp"
#include "hid_transport/hid_exchange.hpp"
#include "hid_transport/hid_paths.hpp"
#include "ui_capture_service/screen_capture.hpp"
#include "ui_capture_service/ui_request.hpp"

namespace dz::ui_capture_service {

namespace {

// 0xFF means absent, while 0 is a real value and is kept.
std::optional<uint8_t> unless_none(uint8_t value) {
  if (value == 0xFF) return std::nullopt;
  return value;
}

Json nullable(const std::optional<uint8_t>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

Json to_json(const UiState& s) {
  Json j = Json::object();
  j["version"] = s.version;
  j["focusedView"] = s.focusedView;
  j["flags"] = s.flags;
  j["screenLocked"] = s.screenLocked;
  j["qsOverlay"] = s.qsOverlay;
  j["firstBoot"] = s.firstBoot;
  j["chargerBox"] = s.chargerBox;
  j["displayBlanked"] = s.displayBlanked;
  j["displayDimmed"] = s.displayDimmed;
  j["srcLevel"] = nullable(s.srcLevel);
  j["selected"] = nullable(s.selected);
  j["detail0"] = nullable(s.detail0);
  j["detail1"] = nullable(s.detail1);
  j["popup"] = nullable(s.popup);
  j["requestedPath"] = s.requestedPath;
  j["actualPath"] = s.actualPath;
  return j;
}

std::string ui_state_json(const UiState& state) { return to_compact(to_json(state)); }

Result<UiState> decode_ui_state(std::span<const uint8_t> p) {
  // The length test comes first, so the indexing after it stays in range. Longer replies are
  // accepted and their extra bytes ignored.
  if (p.size() < 11 || p[0] != kOpUiState || p[1] != 1) {
    return Err(fmt::format("bad UI state payload (len={}, op={:#04x})", p.size(), p.empty() ? 0 : p[0]));
  }
  UiState s;
  s.version = p[1];
  // Low byte first: 12, 1 gives 12 + 256 = 268.
  s.focusedView = static_cast<uint16_t>(p[2] | (p[3] << 8));
  s.flags = p[4];
  s.screenLocked = s.flags & 0x01;
  s.qsOverlay = s.flags & 0x02;
  s.firstBoot = s.flags & 0x04;
  s.chargerBox = s.flags & 0x08;
  s.displayBlanked = s.flags & 0x10;
  s.displayDimmed = s.flags & 0x20;
  s.srcLevel = unless_none(p[5]);
  s.selected = unless_none(p[6]);
  s.detail0 = unless_none(p[7]);
  s.detail1 = unless_none(p[8]);
  s.popup = unless_none(p[9]);
  return s;
}

Result<UiState> query_ui_state(const std::string& path, const Timings& timings) {
  const uint8_t request[1] = {kOpUiState};
  auto answer = request_first_answering(path, kScreenCommand, request, timings.state_request_ms);
  if (!answer) return Err(std::move(answer.error()));
  auto state = decode_ui_state(answer->payload);
  if (!state) return Err(std::move(state.error()));
  // Decoding leaves both paths empty; they differ when another candidate answered.
  state->requestedPath = hid_transport::short_hid_path(path);
  state->actualPath = hid_transport::short_hid_path(answer->path);
  return state;
}

Result<UiState> ui_state_job(std::string_view label, std::chrono::milliseconds wait, std::string path,
                             const Timings& timings) {
  // The closure owns the path and a copy of the timings, so it does not lean on the caller's
  // references.
  return device_service::run_device_job(label, wait, [path = std::move(path), timings]() -> Result<UiState> {
    // Held until the closure returns, so it covers both the gate and the query.
    auto guard = device_service::DeviceCommandGuard::acquire(path, "ui state", timings.device.guard);
    if (!guard) return Err(std::move(guard.error()));
    if (auto gate = require_ui_capture_capability(path, timings); !gate) return Err(std::move(gate.error()));
    return query_ui_state(path, timings);
  });
}

}  // namespace dz::ui_capture_service
