/*
 * Multiplies a set of waits by one factor, and stores the set that the serial commands share
 * across the process.
 */
#include "serial_ota/timings.hpp"

#include "common/process_value.hpp"

namespace dz::serial_ota {

Timings Timings::scaled(double factor) const {
  Timings t = *this;
  // The fields are named one by one, so a new one in Timings keeps its full length until it is
  // added here. Ms counts in doubles, so 5 ms times 0.05 stays 0.25 ms instead of becoming zero.
  for (Ms* value : {&t.read_timeout, &t.byte_pace, &t.drain_pause, &t.token_pause, &t.fwver_drain, &t.fwver_pause,
                    &t.detect_window, &t.detect_pause, &t.probe_window, &t.probe_pause, &t.frame_pause,
                    &t.upgrade_request_timeout, &t.negotiation_timeout, &t.transfer_start_timeout,
                    &t.data_reply_timeout, &t.open_drain, &t.ota_ready_wait, &t.backend_wait, &t.link_pause,
                    &t.preamble_drain, &t.preamble_round, &t.preamble_read, &t.baud_drain, &t.baud_wait,
                    &t.engine_wait, &t.transfer_limit, &t.install_limit, &t.install_pause,
                    &t.version_check_delay, &t.version_recheck, &t.version_query, &t.final_pause, &t.final_query,
                    &t.final_query_gap}) {
    *value = *value * factor;
  }
  return t;
}

// The waits of the page's serial commands: process-wide, set by a test host
// before its first command.
Timings command_timings() { return process_value<Timings>().get(); }

void set_command_timings(const Timings& timings) { process_value<Timings>().set(timings); }

}  // namespace dz::serial_ota
