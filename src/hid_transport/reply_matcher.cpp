/*
 * Decides how long the next read may wait and what each frame read means for the exchange. A frame
 * that neither answers the request nor reports a device error is counted as stale, and its reason
 * is kept for the final time-out text.
 */
#include "hid_transport/reply_matcher.hpp"

#include <limits>

#include <fmt/format.h>

namespace dz::hid_transport {

std::optional<int> read_wait_ms(SteadyClock::time_point deadline, SteadyClock::time_point now) {
  if (now >= deadline) return std::nullopt;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  if (ms > std::numeric_limits<int>::max()) ms = std::numeric_limits<int>::max();
  // A remainder of 0.4 ms counts as 0 and becomes 1, so time that is left never turns into a zero
  // wait.
  return ms == 0 ? 1 : static_cast<int>(ms);
}

ReplyMatcher::Verdict ReplyMatcher::check(std::span<const uint8_t> buffer, protocol::HidResponse& response,
                                          protocol::ProtocolError& error) {
  auto checked = protocol::validate_response_frame(buffer, command_, sequence_);
  // This reason stands when the frame is valid but comes from another target.
  protocol::ProtocolError reason = protocol::ProtocolError::Kind::UnexpectedResponse;
  if (checked) {
    if (checked->target == target_) {
      response = std::move(*checked);
      return Verdict::Accepted;
    }
  } else if (checked.error().is_device_error()) {
    error = checked.error();
    return Verdict::DeviceError;
  } else {
    reason = checked.error();
  }
  last_stale_ = reason.text();
  // Sixteen stale frames are tolerated; the seventeenth ends the exchange.
  if (stale_ >= kMaxStaleFrames) return Verdict::TooManyStale;
  ++stale_;
  return Verdict::Stale;
}

std::string ReplyMatcher::too_many_stale_text() const {
  return fmt::format("too many stale HID responses while waiting cmd=0x{:02x} seq={}", command_, sequence_);
}

std::optional<std::string> ReplyMatcher::stale_timeout_text() const {
  if (!last_stale_) return std::nullopt;
  return fmt::format("timeout waiting matching response after stale frames: {}", *last_stale_);
}

}  // namespace dz::hid_transport
