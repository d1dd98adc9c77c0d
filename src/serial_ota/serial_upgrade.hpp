#pragma once
// The serial upgrade: the OTA image of a firmware file written into a device
// through its debug console, then the watch over its restart.
#include <cstdint>
#include <optional>
#include <string>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "serial_ota/console_port.hpp"
#include "serial_ota/console_records.hpp"
#include "serial_ota/timings.hpp"

namespace dz::serial_ota {

struct InstallOutcome {
  bool bootConfirmed = false;
  std::optional<ConsoleVersion> version;
};

// The command body: detects the receiver's port when none is given, then
// runs the upgrade. Events go to `events` for a request id.
Result<SerialOtaResult> serial_upgrade(EventSink* events, const std::optional<std::string>& port,
                                       const std::string& firmware_path, const std::optional<std::string>& request_id,
                                       const Timings& timings);

// The upgrade on a known port; without a sink no events are sent.
Result<SerialOtaResult> run_serial_ota(EventSink* events, const std::optional<std::string>& request_id,
                                       const std::string& port, const std::string& firmware_path,
                                       const Timings& timings);

// Watches the console while the device reboots and installs.
InstallOutcome wait_for_install(ConsoleSession& session, EventSink* events, const std::optional<std::string>& request_id);

// Ten start bytes, flushed.
Status write_preamble(ConsoleSession& session);

// "b=", 3,000,000 little-endian and the CRC-16/XMODEM of those six bytes.
std::vector<uint8_t> baud_confirmation_bytes();

}  // namespace dz::serial_ota
