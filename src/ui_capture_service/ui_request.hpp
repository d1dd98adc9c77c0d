#pragma once
// One screen request to the receiver over the candidate paths of a device:
// each is asked once, in order, and the first that answers is final.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace dz::ui_capture_service {

struct AnsweredRequest {
  std::string path;  // the candidate that answered
  std::vector<uint8_t> payload;
};

// The reply, or one "{short path}: {error}" per candidate joined with "; ".
Result<AnsweredRequest> request_first_answering(const std::string& path, uint8_t command,
                                                std::span<const uint8_t> payload, int32_t timeout_ms);

}  // namespace dz::ui_capture_service
