#pragma once
// The upgrade keys of a scenario:
//   "timings": {"upgradeTimeScale": 0.02}
//   device:    "col03ReportLength": 64, "linkRate": {"longReportUs": 125, "shortReportUs": 1000}
//   UNIT ("self", a slot's "tx"): "ota": {"image": "fw/ota_upd.bin", "flashFile": "flash-rx.bin",
//     "versionAfter": {"code": 66051, "name": "V1.2.3"},
//     "ready": {"proto": 1, "usbMode": 1, "packetLen": 1020, "flags": 0, "delayMs": 20},
//     "highSpeed": {"vanishMs": 100, "eraseMs": 300}, "rebootMs": 200,
//     "flowControl": {"everyBytes": 0, "pauseMs": 0},
//     "faults": [{"phase": "data", "kind": "drop", "atByte": 40000, "reappearMs": 300, "times": 1}]}
// Paths are relative to the scenario file. Phases: switch, ready, data,
// finish, reboot; kinds: silence, deviceError, wrongAck, drop, vanish.
// After a relayed write the receiver reports the run's target, success and
// fail maps in the upgrade state of each transmitter it wrote; a transmitter
// with wrongAck at reboot comes back on its old firmware and moves to the
// fail map.
#include <filesystem>
#include <memory>

#include "common/json.hpp"
#include "headless/timings.hpp"
#include "sim/simulator.hpp"

namespace dz::sim {

// Scales the upgrade's waits when the scenario asks for it, and sets the
// confirmation waits it names.
void apply_upgrade_timings(const Json& timings_object, headless::HeadlessTimings& timings);

// The receiver's COL03 report length, before the device is plugged.
void apply_usb_ota_keys(const Json& device, DeviceModel& usb);

// Attaches the OTA firmware when the device or one of its slots has "ota".
void attach_scenario_ota(const Json& device, const std::shared_ptr<SimDevice>& plugged, Simulator& simulator,
                         const std::filesystem::path& base);

}  // namespace dz::sim
