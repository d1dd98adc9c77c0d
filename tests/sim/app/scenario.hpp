#pragma once
// The devices, versions, settings, faults and waits of one simulated run, read
// from a JSON file. Test infrastructure only.
//
// {
//   "timings": {"deviceChoiceMs": 3000, "attemptPauseMs": 50, "scanWaitMs": 18000},
//   "library": {"enumerateError": "text", "enumerateDelayMs": 0},
//   "devices": [{
//     "role": "rx" | "tx" | "box", "txIndex": 1,
//     "vid": 4310, "pid": 4660, "product": "...", "serial": "...", "instance": "7&2b3c4d5e&0",
//     "self": UNIT,
//     "slots": [{"paired": true, "audioReady": true, "dataReady": true, "accessCode": 305419896,
//                "inRange": false, "tx": UNIT}],          (receiver: up to four, slot k is TX(k+1))
//     "chargeCase": UNIT,
//     "faults": [{"collection": 3, "commands": [3], "silent": true, "replyDelayMs": 0, "deviceError": 7,
//                 "openError": "text"}]
//   }]
// }
// UNIT: {"online": true, "battery": 80, "charging": 0,
//        "version": {"code": 65793, "name": "V1.1.1", "sn": "...", "protocolVersion": 3, "capabilities": 640},
//        "settings": {"gain": [3], "muted": [0], "timecode": [0, 1, 2, 25, 0]}}
// Setting keys are the settings' names ("timecode" for the shared block).
// The upgrade keys (upgradeTimeScale, col03ReportLength, linkRate, a UNIT's
// "ota") are described in scenario_ota.hpp.
#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "headless/modes.hpp"
#include "sim/simulator.hpp"

namespace dz::sim {

// Plugs the scenario's devices into the simulator and applies its waits.
// Relative paths in the scenario are taken from `base`.
Status load_scenario(const Json& scenario, Simulator& simulator, headless::HeadlessTimings& timings,
                     const std::filesystem::path& base = {});
Status load_scenario_file(const std::string& path, Simulator& simulator, headless::HeadlessTimings& timings);

}  // namespace dz::sim
