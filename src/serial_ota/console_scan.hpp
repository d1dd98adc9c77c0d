#pragma once
// The machine's serial ports, the search for the receiver's console and the
// parallel scan for device consoles.
#include <string>
#include <vector>

#include "common/result.hpp"
#include "serial_ota/console_records.hpp"
#include "serial_ota/timings.hpp"

namespace dz::serial_ota {

// The system's ports in enumeration order; empty when enumeration fails.
std::vector<PortListEntry> list_serial_ports();

// The first port whose output shows a receiver console marker within the
// detection window; "没有可用串口" or
// "在 {} 个串口中未识别到可升级的设备串口（需 3M 波特率调试口）".
Result<std::string> detect_rx_serial_port(const Timings& timings);

// Asks one port for its version; never fails.
SerialConsoleEntry probe_serial_console(const std::string& port, const std::string& kind, const Timings& timings);

// Every port probed at once, one thread each, entries in port order.
// Fails only when a probe thread cannot be started.
Result<std::vector<SerialConsoleEntry>> scan_serial_device_consoles(const Timings& timings);

}  // namespace dz::serial_ota
