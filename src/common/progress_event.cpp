/*
 * Packs a progress report into a JSON object and hands it to the event sink, if there is both a
 * sink and a request id.
 */
#include "common/progress_event.hpp"

#include <algorithm>
#include <exception>

namespace dz {

Json to_json(const ProgressEvent& event) {
  Json j = Json::object();
  j["requestId"] = event.requestId;
  j["phase"] = event.phase;
  j["percent"] = event.percent;
  j["message"] = event.message;
  // Both branches are wrapped in Json because the conditional needs one common type.
  j["transferredBytes"] = event.transferredBytes ? Json(*event.transferredBytes) : Json(nullptr);
  j["totalBytes"] = event.totalBytes ? Json(*event.totalBytes) : Json(nullptr);
  return j;
}

void emit_firmware_progress(EventSink* sink, const std::optional<std::string>& request_id, std::string_view phase,
                            uint8_t percent, std::string_view message, std::optional<uint64_t> transferred_bytes,
                            std::optional<uint64_t> total_bytes) {
  if (!sink || !request_id) return;
  ProgressEvent event{*request_id, std::string(phase), std::min<uint8_t>(percent, 100), std::string(message),
                      transferred_bytes, total_bytes};
  try {
    // to_json runs inside the try as well, so a failure to build the record is also swallowed.
    sink->emit(kFirmwareUpgradeProgressEvent, to_json(event));
  } catch (const std::exception&) {
  }
}

}  // namespace dz
