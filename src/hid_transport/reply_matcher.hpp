#pragma once
// What both exchanges share after the write: the read wait left before the
// deadline, and the check of each frame read with the stale-frame rule.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/clock.hpp"
#include "protocol/frame.hpp"

namespace dz::hid_transport {

// Whole milliseconds left before the deadline (rounded down, at most
// 2147483647, and 1 when less than a millisecond is left); none when the
// deadline has passed.
std::optional<int> read_wait_ms(SteadyClock::time_point deadline, SteadyClock::time_point now = SteadyClock::now());

// Time-outs below 1 ms count as 1 ms.
inline int effective_timeout_ms(int32_t timeout_ms) { return timeout_ms < 1 ? 1 : timeout_ms; }

inline constexpr int kMaxStaleFrames = 16;

class ReplyMatcher {
 public:
  enum class Verdict { Accepted, DeviceError, Stale, TooManyStale };

  ReplyMatcher(uint8_t command, uint8_t sequence, uint8_t target)
      : command_(command), sequence_(sequence), target_(target) {}

  // Checks one frame read. Accepted fills `response`; DeviceError fills
  // `error`; TooManyStale means the stale limit text ends the exchange.
  Verdict check(std::span<const uint8_t> buffer, protocol::HidResponse& response, protocol::ProtocolError& error);

  // "too many stale HID responses while waiting cmd=0x{:02x} seq={}".
  std::string too_many_stale_text() const;

  // For the end without a reply: none when no stale frame was seen (a plain
  // time-out), else "timeout waiting matching response after stale frames: {}".
  std::optional<std::string> stale_timeout_text() const;

 private:
  uint8_t command_;
  uint8_t sequence_;
  uint8_t target_;
  int stale_ = 0;
  std::optional<std::string> last_stale_;
};

}  // namespace dz::hid_transport
