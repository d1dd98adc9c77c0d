/*
 * Lists the serial ports and finds out which of them have a device console behind them. Detection
 * walks the ports one after another and stops at the first that shows a marker, while the scan
 * probes them in parallel and gathers the entries. Both open a port, write to it and feed what
 * arrives to scanners until a match or a deadline. In a probe a version line settles the entry at
 * once; a marker alone counts only when the window has run out.
 */
#include "serial_ota/console_scan.hpp"

#include <fmt/format.h>

#include <future>
#include <system_error>
#include <thread>

#include "common/clock.hpp"
#include "platform/serial/serial.hpp"
#include "serial_ota/console_port.hpp"
#include "serial_ota/fwver.hpp"
#include "serial_ota/stream_search.hpp"

namespace dz::serial_ota {
namespace {

struct NamedPort {
  std::string name;
  std::string kind;
};

std::vector<NamedPort> enumerate_ports() {
  std::vector<NamedPort> ports;
  auto listed = platform::serial_ports().list();
  // A failed listing becomes an empty list, so callers cannot tell it from a machine without
  // ports.
  if (!listed) return ports;
  for (const auto& info : *listed) ports.push_back({info.name, port_kind_text(info)});
  return ports;
}

std::vector<std::string> marker_list() { return {kRxConsoleMarkers.begin(), kRxConsoleMarkers.end()}; }

// Looks for a receiver marker on one open port for the detection window.
bool shows_rx_console(ConsoleSession& session) {
  static const uint8_t kNewline[2] = {'\r', '\n'};
  (void)write_unpaced(session, kNewline);
  const Deadline deadline = Deadline::after(to_steady(session.timings.detect_window));
  TokenScanner markers(marker_list());
  // The bytes seen are bounded: over 64 KiB, only the last 4 KiB are kept.
  std::vector<uint8_t> buffer;
  while (!deadline.expired()) {
    const size_t before = buffer.size();
    if (read_some(session, buffer, 512) == 0) {
      pause_for(session.timings.detect_pause);
      continue;
    }
    // Only the new bytes are fed, as the scanner itself carries over an unfinished marker; cutting
    // the buffer below therefore loses no match.
    if (markers.feed(std::span<const uint8_t>(buffer).subspan(before))) return true;
    if (buffer.size() > 65536) buffer.erase(buffer.begin(), buffer.end() - 4096);
  }
  return false;
}

}  // namespace

std::vector<PortListEntry> list_serial_ports() {
  std::vector<PortListEntry> entries;
  for (auto& port : enumerate_ports()) entries.push_back({std::move(port.name), std::move(port.kind), false});
  return entries;
}

Result<std::string> detect_rx_serial_port(const Timings& timings) {
  const auto ports = enumerate_ports();
  if (ports.empty()) return Err("没有可用串口");
  for (const auto& port : ports) {
    auto session = open_console_port(port.name, timings);
    // A port that cannot be opened is passed over but still counts in the number of the error text
    // below.
    if (!session) continue;
    if (shows_rx_console(*session)) return port.name;
  }
  return Err(fmt::format("在 {} 个串口中未识别到可升级的设备串口（需 3M 波特率调试口）", ports.size()));
}

SerialConsoleEntry probe_serial_console(const std::string& port, const std::string& kind, const Timings& timings) {
  SerialConsoleEntry entry{port, kind, false, std::nullopt, std::nullopt, std::nullopt};
  auto session = open_console_port(port, timings);
  if (!session) return entry;
  (void)write_console_text(*session, "\r\napp fwver\r\n");
  const Deadline deadline = Deadline::after(to_steady(timings.probe_window));
  FwverScanner fwver;
  TokenScanner markers(marker_list());
  bool marker_seen = false;
  std::vector<uint8_t> piece;
  while (!deadline.expired()) {
    piece.clear();
    if (read_some(*session, piece, 512) == 0) {
      pause_for(timings.probe_pause);
      continue;
    }
    // The marker is only noted, because a version line may still follow and gives a fuller entry.
    if (!marker_seen && markers.feed(piece)) marker_seen = true;
    if (auto version = fwver.feed(piece)) {
      entry.isConsole = true;
      entry.label = console_label(*version);
      entry.version = version->name;
      entry.sn = version->sn;
      return entry;
    }
  }
  if (marker_seen) {
    entry.isConsole = true;
    entry.label = std::string(kOldRxFirmwareLabel);
  }
  return entry;
}

Result<std::vector<SerialConsoleEntry>> scan_serial_device_consoles(const Timings& timings) {
  const auto ports = enumerate_ports();
  std::vector<std::future<SerialConsoleEntry>> probes;
  try {
    for (const auto& port : ports) {
      // Each probe owns copies of what it uses and opens its own port.
      probes.push_back(std::async(std::launch::async, [port, timings] {
        return probe_serial_console(port.name, port.kind, timings);
      }));
    }
  } catch (const std::system_error& e) {
    // Probes already started are waited for before the error returns, so none is left holding a
    // port.
    for (auto& probe : probes) probe.wait();
    return Err(fmt::format("无法启动串口探测线程: {}", e.what()));
  }
  std::vector<SerialConsoleEntry> entries;
  for (auto& probe : probes) {
    try {
      // Taking the futures in their order keeps the entries in port order however the probes
      // finish; get rethrows what a probe threw.
      entries.push_back(probe.get());
    } catch (...) {
      // A probe that ended abnormally contributes no entry.
    }
  }
  return entries;
}

}  // namespace dz::serial_ota
