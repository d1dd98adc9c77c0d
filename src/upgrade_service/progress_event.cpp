#include "upgrade_service/progress_event.hpp"

#include <algorithm>
#include <exception>

#include "app_log/app_log.hpp"

namespace dz::upgrade {

Json to_json(const ProgressEvent& event) {
  Json j = Json::object();
  j["requestId"] = event.requestId;
  j["phase"] = event.phase;
  j["percent"] = event.percent;
  j["message"] = event.message;
  j["transferredBytes"] = event.transferredBytes ? Json(*event.transferredBytes) : Json(nullptr);
  j["totalBytes"] = event.totalBytes ? Json(*event.totalBytes) : Json(nullptr);
  return j;
}

void emit_upgrade_progress(EventSink* sink, const std::optional<std::string>& request_id, uint8_t percent,
                           std::string_view message, std::optional<uint64_t> transferred_bytes,
                           std::optional<uint64_t> total_bytes) {
  if (!sink || !request_id) return;
  ProgressEvent event{*request_id, "upgrading", std::min<uint8_t>(percent, 100), std::string(message),
                      transferred_bytes, total_bytes};
  try {
    sink->emit(kFirmwareUpgradeProgressEvent, to_json(event));
  } catch (const std::exception&) {
    // A listener that fails never stops the upgrade.
  }
}

void emit_serial_ota_progress(EventSink* sink, const std::optional<std::string>& request_id, std::string_view phase,
                              uint8_t percent, std::string_view message, std::optional<uint64_t> transferred_bytes,
                              std::optional<uint64_t> total_bytes) {
  if (!sink || !request_id) return;
  ProgressEvent event{*request_id, std::string(phase), std::min<uint8_t>(percent, 100), std::string(message),
                      transferred_bytes, total_bytes};
  try {
    sink->emit(kFirmwareUpgradeProgressEvent, to_json(event));
  } catch (const std::exception&) {
    // A listener that fails never stops the upgrade.
  }
}

void ota_log(std::string_view line) {
  std::string text = "[ota] ";
  text += line;
  (void)app_log::append_app_log(text);
}

}  // namespace dz::upgrade
