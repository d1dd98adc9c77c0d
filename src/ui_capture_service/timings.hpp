#pragma once
// Every fixed wait of the screen operations, in one place; tests shrink them.
#include <chrono>
#include <cstdint>

#include "device_service/timings.hpp"

namespace dz::ui_capture_service {

struct Timings {
  using ms = std::chrono::milliseconds;

  // How long the page's commands wait for their jobs.
  ms capture_wait{120000};
  ms state_wait{3000};
  ms input_wait{3000};

  // The per-request time-out of the page's capture, and of every UI state
  // and UI input request.
  uint32_t capture_request_ms = 900;
  int32_t state_request_ms = 700;
  int32_t input_request_ms = 700;

  // The pause after every 32nd chunk.
  ms chunk_pause{1};

  // The version read of the capability gate and the in-flight guard.
  device_service::Timings device{};
};

}  // namespace dz::ui_capture_service

namespace dz::ui_capture_service {

// A wait given in milliseconds from outside (a command-line option, a
// manifest), capped at about a century so that no deadline arithmetic on the
// monotonic clock can overflow.
inline std::chrono::milliseconds saturating_wait(uint64_t ms) {
  constexpr uint64_t kCenturyMs = 100ull * 365 * 24 * 3600 * 1000;
  return std::chrono::milliseconds(static_cast<int64_t>(ms < kCenturyMs ? ms : kCenturyMs));
}

}  // namespace dz::ui_capture_service
