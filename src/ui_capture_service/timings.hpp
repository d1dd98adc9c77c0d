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
