/*
 * Fixes the phase to "upgrading" for the upgrade's progress records and tags its log lines,
 * passing the percent, the sink and the request id on unchanged for emit_firmware_progress to
 * judge.
 */
#include "upgrade_service/progress_event.hpp"

#include "app_log/app_log.hpp"

namespace dz::upgrade {

void emit_upgrade_progress(EventSink* sink, const std::optional<std::string>& request_id, uint8_t percent,
                           std::string_view message, std::optional<uint64_t> transferred_bytes,
                           std::optional<uint64_t> total_bytes) {
  emit_firmware_progress(sink, request_id, "upgrading", percent, message, transferred_bytes, total_bytes);
}

void ota_log(std::string_view line) {
  std::string text = "[ota] ";
  text += line;
  (void)app_log::append_app_log(text);
}

}  // namespace dz::upgrade
