#pragma once
// Every fixed wait and limit of the HID upgrade, in one place, so tests and
// the simulated runs can shrink them.
#include <chrono>

namespace dz::upgrade {

struct UpgradeTimings {
  using ms = std::chrono::milliseconds;

  // Driver.
  ms version_wait{2200};          // the device's current version (version read job)
  ms enter_upgrade_wait{2500};    // the enter-upgrade thread's answer
  int enter_upgrade_request_ms = 1000;
  ms retry_first_pause{2000};     // before the first RX retry attempt
  ms retry_deadline{45000};       // from the end of that pause
  ms retry_pause{1000};           // after a failed or refused retry attempt

  // Interface discovery and the high-speed switch.
  ms scan_wait{2200};
  ms probe_open{5000};
  ms switch_drain{30};
  int switch_drain_read_ms = 1;
  int switch_write_ms = 2500;
  ms switch_reply_wait{1800};
  ms switch_settle{80};

  // Event waits: the primary channel's slice and each extra channel's.
  int wait_primary_slice_ms = 20;
  int wait_extra_slice_ms = 1;
  // A pass of an event wait in which a read failed lasts at least this long:
  // a vanished device fails its reads at once, and re-reading it without a
  // pause would spin for the whole wait.
  ms read_error_pause{10};

  // Normal start.
  ms command_open{5000};
  ms reader_open{250};
  ms drain{30};  // per channel, 1 ms reads
  int start_write_ms = 2500;
  ms ready_wait{15000};

  // High-speed window.
  ms window{75000};
  ms window_command_open{180};
  ms window_reader_open{150};
  int window_write_ms = 1000;
  ms window_ready{70000};
  ms window_slice{1000};
  ms erase_progress_first{600};
  ms erase_progress_every{2000};
  ms erase_log_every{10000};
  ms window_pass_pause{35};

  // Transfer.
  ms v1_settle_target{6500};
  ms framed_settle{350};
  ms header_settle{180};
  ms relay_chunk_pause{1};
  ms block_pause{1};  // every 32 chunks
  ms pause_poll{10};
  ms data_limit{180000};
  ms finish_wait{120000};

  // Data writer.
  ms data_open_rounds{2500};
  ms data_open{800};
  ms data_open_retry{120};
  int high_speed_write_ms = 1500;
  int data_write_ms = 2500;
  ms backpressure_limit{11000};
  ms reopen_open{300};
  ms reopen_pause{35};
  ms reopen_settle{10};

  // The waits and limits of 50 ms and more multiplied by `factor`; the job
  // waits, open limits, read slices, drains and the data phase's limit stay
  // as they are, and so does the high-speed window's time beyond its ready
  // wait.
  UpgradeTimings scaled(double factor) const;

  // A generous bound of prepare_upgrade's time: the interface search with
  // its high-speed window and ready wait, the enter-upgrade command and a
  // second search, a transfer to its finish, then the receiver's one retry
  // with its wait for the device and a second transfer. What a person is
  // told to expect while it runs.
  ms longest_upgrade() const {
    const ms search = scan_wait + probe_open + window + ready_wait;
    const ms transfer = data_limit + finish_wait;
    return version_wait + 2 * search + enter_upgrade_wait + transfer + retry_first_pause + retry_deadline + search +
           transfer;
  }
};

}  // namespace dz::upgrade
