#pragma once
// The "screen" key of a receiver in a scenario file:
//   "screen": {"rawWidth": 294, "rawHeight": 126, "orientation": 0,
//     "views": [{"focusedView": 12, "frame": "home.rgb565"}, {"focusedView": 13}],
//     "state": {"flags": 5, "srcLevel": 3, "selected": null, "detail0": null, "detail1": null, "popup": null},
//     "metadata": {"chunkCount": 1481},
//     "chunkFaults": [{"index": 7, "kind": "wrongIndex", "times": 4}]}
// Frame files are relative to the scenario's folder (absolute ones as they are).
#include <filesystem>

#include "common/json.hpp"
#include "sim/screen_device.hpp"

namespace dz::sim {

// Throws std::runtime_error for what it cannot read.
ScreenModel read_screen_model(const Json& screen, const std::filesystem::path& base_dir);

}  // namespace dz::sim
