#pragma once
// The devices, versions, settings, faults and waits of one simulated run, read
// from a JSON file. Test infrastructure only.
//
// {
//   "timings": {"deviceChoiceMs": 3000, "attemptPauseMs": 50, "scanWaitMs": 18000,
//               "downloadLowSpeedMs": 60000, "downloadAnswerMs": 100000,
//               "downloadBoundBytes": 268435456},
//   "library": {"enumerateError": "text", "enumerateDelayMs": 0},
//   "devices": [{
//     "role": "rx" | "tx" | "box", "txIndex": 1,
//     "vid": 4310, "pid": 4660, "product": "...", "serial": "...", "instance": "7&2b3c4d5e&0",
//     "self": UNIT,
//     "slots": [{"paired": true, "audioReady": true, "dataReady": true, "accessCode": 305419896,
//                "inRange": false, "tx": UNIT}],          (receiver: up to four, slot k is TX(k+1))
//     "chargeCase": UNIT,
//     "screen": {...},                                    (receiver: sim/app/scenario_screen.hpp)
//     "faults": [{"collection": 3, "commands": [3], "times": 2, "silent": true, "replyDelayMs": 0, "deviceError": 7,
//                 "replyTarget": 3, "badCrc": true, "shortRead": 10,
//                 "stale": {"otherTarget": 0, "wrongSequence": 0, "wrongCommand": 0, "notResponse": 0,
//                           "badCrc": 0, "badMagic": 0},
//                 "openError": "text", "writeError": "text", "readError": "text",
//                 "rawOpenError": 5, "rawOpensBeforeError": 0, "rawWriteError": 31,
//                 "rawWriteCompleteError": 31, "rawWriteHangs": true, "rawReadError": 31,
//                 "outputReportError": 31}],
//     "plugAfterMs": 500, "unplugAfterMs": 2000
//   }],
//   "audio": {"defaultInput": "Mic", "devices": [{"name": "Mic", "ranges": [{"channels": 2, "minRate": 44100,
//             "maxRate": 48000, "format": "I16"}]}], "signal": {"frequencyHz": 440, "amplitude": 0.5}}
// }
// "audio" installs a scripted audio host (paced in real time) in place of PortAudio.
// Reply faults (silent, replyDelayMs, deviceError, replyTarget, badCrc, stale
// frames sent before the reply) apply to the listed commands, all when there
// is no list, and with "times" to the first that many of those requests
// only; the others to every call on the collection. shortRead cuts
// every read to that many bytes. Raw errors are Windows error numbers; a
// hanging raw write is cancelled at its time-out. plugAfterMs plugs the
// device that long after start instead of at once; unplugAfterMs unplugs it
// that long after start, for good.
// UNIT: {"online": true, "battery": 80, "charging": 0,
//        "version": {"code": 65793, "name": "V1.1.1", "sn": "...", "protocolVersion": 3, "capabilities": 640},
//        "settings": {"gain": [3], "muted": [0], "timecode": [0, 1, 2, 25, 0]},
//        "settingFaults": {"recLoop": {"readError": 4, "writeError": 4, "silentReads": 0, "silentWrites": 0,
//                                      "replyWithoutItem": false}}}
// Setting keys are the settings' names ("timecode" for the shared block); a
// silent count of -1 never answers.
// The upgrade keys (upgradeTimeScale, col03ReportLength, linkRate, a UNIT's
// "ota") are described in scenario_ota.hpp.
#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "headless/timings.hpp"
#include "sim/simulator.hpp"

namespace dz::sim {

// Plugs the scenario's devices into the simulator and applies its waits.
// Serial consoles: see scenario_serial.hpp; their paths are taken relative to base_dir.
Status load_scenario(const Json& scenario, Simulator& simulator, headless::HeadlessTimings& timings,
                     const std::filesystem::path& base_dir = std::filesystem::current_path());
Status load_scenario_file(const std::string& path, Simulator& simulator, headless::HeadlessTimings& timings);

}  // namespace dz::sim
