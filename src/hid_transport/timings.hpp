#pragma once
// The fixed waits of the device link, in one place so tests can shrink them.
#include <chrono>

namespace dz::hid_transport {

struct Timings {
  // The HELLO probe's single read.
  int hello_read_ms = 80;
  // How long a caller waits for the HID worker's answer to an open or a list
  // before it reports the worker as unresponsive.
  std::chrono::milliseconds worker_reply_wait{30000};
};

}  // namespace dz::hid_transport
