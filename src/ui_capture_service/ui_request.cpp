/*
 * Sends one request along a device's candidate paths in order, stopping at the first reply and
 * returning its payload with the path that gave it. Errors gathered on the way reach the caller
 * only when no candidate answers.
 */
#include "ui_capture_service/ui_request.hpp"

#include <fmt/format.h>

#include "device_service/candidates.hpp"
#include "hid_transport/hid_exchange.hpp"
#include "hid_transport/hid_paths.hpp"
#include "ui_capture_service/screen_capture.hpp"

namespace dz::ui_capture_service {

Result<AnsweredRequest> request_first_answering(const std::string& path, uint8_t command,
                                                std::span<const uint8_t> payload, int32_t timeout_ms) {
  std::vector<std::string> failures;
  for (const auto& candidate : device_service::candidate_hid_paths(path)) {
    auto answer = hid_transport::hid_request(candidate, command, kReceiverTarget, payload, timeout_ms);
    if (answer) return AnsweredRequest{candidate, std::move(answer->payload)};
    failures.push_back(fmt::format("{}: {}", hid_transport::short_hid_path(candidate), answer.error().text()));
  }
  // With no candidates at all, the error text is empty.
  return Err(fmt::format("{}", fmt::join(failures, "; ")));
}

}  // namespace dz::ui_capture_service
