#pragma once
// The serial waits shrunk for a test, the upgrade handshake's answer windows
// excepted (the console's ready line, the preamble rounds, the baud
// confirmation): shrunk to a few milliseconds, one can close on a busy
// machine before the console's thread has answered, and a device that
// answers late has moved on for good. A console that answers at once gets
// through them as fast as before. Included as
// "support/serial/serial_test_timings.hpp".
#include "serial_ota/timings.hpp"

namespace dz::serial_ota::testing {

inline Timings shrunk_timings(double factor) {
  const Timings real;
  Timings t = real.scaled(factor);
  t.ota_ready_wait = real.ota_ready_wait;
  t.preamble_round = real.preamble_round;
  t.preamble_read = real.preamble_read;
  t.baud_wait = real.baud_wait;
  return t;
}

}  // namespace dz::serial_ota::testing
