#pragma once
// Moving settings between the back end and one device path (that exact path,
// 64-byte reports): read all, write a patch, write and read back, and write one
// patch to several targets.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "device_service/device_settings.hpp"
#include "device_service/timings.hpp"

namespace dz::device_service {

struct TargetResult {
  uint8_t target = 0;
  bool ok = false;
  std::optional<std::string> error;  // present when !ok

  bool operator==(const TargetResult&) const = default;
};

// target, ok, error (null when absent).
Json to_json(const TargetResult& result);
// {"results": [...]}, the answer of apply_tx_global_settings.
Json tx_global_results_json(const std::vector<TargetResult>& results);

// Reads the 26 settings of a target. Takes no guard; the job holds it.
Result<DeviceSettings> get_device_settings(const std::string& path, uint8_t target, const Timings& timings = {});

// Writes the patch's fields in table order, the timecode block last; the first
// failure ends the write ("写入 {} 失败: {}"). Takes no guard.
Status write_settings_patch(const std::string& path, uint8_t target, const DeviceSettingsPatch& patch,
                            const Timings& timings = {});

// Holds the guard "write device settings" across the write and the read-back.
Result<DeviceSettings> set_device_settings(const std::string& path, uint8_t target,
                                           const DeviceSettingsPatch& patch, const Timings& timings = {});

// Holds the guard "write tx global settings" across all targets; one result
// per target in the given order (repeats included). Nothing is read back.
Result<std::vector<TargetResult>> apply_tx_global_settings(const std::string& path,
                                                           const std::vector<uint8_t>& targets,
                                                           const DeviceSettingsPatch& patch,
                                                           const Timings& timings = {});

}  // namespace dz::device_service
