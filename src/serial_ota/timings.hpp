#pragma once
// Every wait, pause and pace of the serial console operations, with the
// values the devices need as defaults; tests and the simulator shrink them.
#include <chrono>

namespace dz::serial_ota {

using Ms = std::chrono::duration<double, std::milli>;

struct Timings {
  // The port.
  Ms read_timeout{30};  // one read waits at most this long
  Ms byte_pace{8};      // after each byte of a console command

  // Console primitives.
  Ms drain_pause{5};        // after an empty read while draining
  Ms token_pause{5};        // after an empty read while waiting for a token
  Ms fwver_drain{50};       // before the version query
  Ms fwver_pause{10};       // after an empty read of the version query
  Ms detect_window{9000};   // per port while looking for the receiver
  Ms detect_pause{10};
  Ms probe_window{2800};    // per port while scanning
  Ms probe_pause{10};

  // Service frames.
  Ms frame_pause{2};  // after an empty read while hunting or reading a frame
  Ms upgrade_request_timeout{15000};
  Ms negotiation_timeout{15000};
  Ms transfer_start_timeout{20000};
  Ms data_reply_timeout{20000};

  // The serial upgrade.
  Ms open_drain{60};
  Ms ota_ready_wait{4000};
  Ms backend_wait{30000};
  Ms link_pause{100};
  Ms preamble_drain{30};
  Ms preamble_round{1200};
  Ms preamble_read{80};
  Ms baud_drain{50};
  Ms baud_wait{600};
  Ms engine_wait{120000};
  Ms transfer_limit{2400000};

  // The install watch.
  Ms install_limit{300000};
  Ms install_pause{20};
  Ms version_check_delay{8000};
  Ms version_recheck{5000};
  Ms version_query{2000};
  Ms final_pause{1000};
  Ms final_query{1500};
  Ms final_query_gap{500};

  // Every value multiplied by the factor.
  Timings scaled(double factor) const;

  // How long run_serial_ota can take at most, every wait of its bring-up,
  // session, transfer and install watch run out: what a person is told to
  // expect while it runs.
  Ms longest_upgrade() const {
    return ota_ready_wait + backend_wait + link_pause + 6 * (preamble_drain + preamble_round) + baud_drain +
           6 * baud_wait + engine_wait + upgrade_request_timeout + negotiation_timeout + transfer_limit +
           install_limit;
  }
};

// The steady clock's duration of a value, for deadlines.
inline std::chrono::steady_clock::duration to_steady(Ms value) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(value);
}

}  // namespace dz::serial_ota

namespace dz::serial_ota {

// The waits the serial commands of the page run with: the defaults above,
// unless the test build's simulator set shrunk ones before the first command.
Timings command_timings();
void set_command_timings(const Timings& timings);

}  // namespace dz::serial_ota
