#include "platform/serial/serial_drain.hpp"

#include <thread>

#include "common/clock.hpp"

namespace dz::platform {

Status drain_output_queue(const OutputQueueReader& queued, std::chrono::milliseconds stall) {
  // At 3,000,000 baud a byte leaves every few microseconds; one poll a
  // millisecond keeps the drain close to the line's own pace.
  constexpr std::chrono::milliseconds kPoll{1};
  auto left = queued();
  if (!left) return Err(std::move(left.error()));
  auto stalled_since = SteadyClock::now();
  while (*left > 0) {
    if (SteadyClock::now() - stalled_since >= stall) return Err(kSerialWriteTimedOut);
    std::this_thread::sleep_for(kPoll);
    auto now_left = queued();
    if (!now_left) return Err(std::move(now_left.error()));
    if (*now_left < *left) stalled_since = SteadyClock::now();
    left = now_left;
  }
  return {};
}

}  // namespace dz::platform
