#pragma once
// The scenario's serial consoles ("serial") and the serial time scale
// ("timings": {"serialTimeScale": 0.05}). Test infrastructure only.
// "serialHandshakeScale" sets the upgrade handshake's answer windows (the
// console's ready line, the preamble rounds, the baud confirmation) apart
// from the rest: a device that answers late in a short window is lost for
// good, since it has moved on to the next step.
//
// "serial": [{"port": "ttyRX", "type": "usb" | "pci" | "bluetooth" | "other",
//   "vid": 2748, "pid": 239, "product": "RQ52 RX", "silent": false,
//   "log": "vsync 60\r\n", "logIntervalMs": 500,
//   "fwver": {"name": "2.1.0", "board": "rx_lrq52_main", "sn": "ab12cd"},
//   "ota": {"requestSize": 16384, "resultCode": 100000, "newVersion": "2.2.0",
//           "install": "markers" | "versionLine" | "none", "installMs": 300,
//           "flashFile": "flash.bin", "byteRate": 0, "faults": ["badCrc"]}}]
// Paths are relative to the scenario file's folder (absolute ones as they are).
// "serialScanGate": true makes every console keep its first output back until
// a host holds all of them (at most 20 s), so that a scan's probes all meet
// their consoles held at once however late their threads start.
#include <filesystem>

#include "common/json.hpp"
#include "common/result.hpp"
#include "headless/timings.hpp"

namespace dz::sim {

// Starts the consoles (kept for the life of the process, their links removed
// when it ends) and scales the serial waits of the headless modes and of the
// page's serial commands.
Status load_serial_scenario(const Json& scenario, const std::filesystem::path& base_dir,
                            headless::HeadlessTimings& timings);

}  // namespace dz::sim
