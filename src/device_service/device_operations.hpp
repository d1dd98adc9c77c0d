#pragma once
// The eleven device operations as timed jobs: each runs its body on a new
// thread under the in-flight guard of its path and answers the body's result,
// or "{label}超时，设备可能正忙，请重新连接后重试" after its wait, or
// "{label}中断" when the job ended without an answer. The command layer and
// the headless modes call these; other subsystems may call the bodies
// (device_tree.hpp, settings_io.hpp, ...) inside jobs of their own.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "device_service/device_settings.hpp"
#include "device_service/device_tree.hpp"
#include "device_service/device_version.hpp"
#include "device_service/pair_info.hpp"
#include "device_service/rf_pair.hpp"
#include "device_service/serial_number.hpp"
#include "device_service/settings_io.hpp"
#include "device_service/timings.hpp"
#include "device_service/upgrade_state.hpp"
#include "hid_transport/hid_device_entry.hpp"

namespace dz::device_service {

using hid_transport::HidDeviceEntry;
using DeviceList = Result<std::vector<HidDeviceEntry>>;

// The body of a bounded enumeration for other subsystems: every HID
// interface, listed through the HID worker, or the error's text.
DeviceList list_hid_interfaces();

// scan_devices: label "扫描设备", 6 s, no guard.
DeviceList scan_devices_job(const Timings& timings = {});

// get_status: "读取设备状态", 2.2 s, guard "read device status".
Result<DeviceTlvInfo> get_status_job(std::string path, uint8_t target, const Timings& timings = {});

// get_pair_info: "Read pair info", 2.6 s, guard "read pair info".
Result<std::vector<PairInfoEntry>> get_pair_info_job(std::string path, const Timings& timings = {});

// get_device_tree: "读取设备树", 2.5 s, guard "read device tree".
Result<std::vector<DeviceTreeNode>> get_device_tree_job(std::string path, const Timings& timings = {});

// rf_pair_control: "RF pair control", 3.6 s for stop (2) else 12 s, guard "rf pair control".
Result<RfPairResult> rf_pair_control_job(std::string path, uint8_t target, uint8_t action, uint8_t slot,
                                         bool clear_first, const Timings& timings = {});

// get_upgrade_state: "读取升级状态", 2.2 s, guard "read upgrade state".
Result<DeviceUpgradeState> get_upgrade_state_job(std::string path, uint8_t target, const Timings& timings = {});

// get_device_settings: "读取设备设置", 9 s, guard "read device settings".
Result<DeviceSettings> get_device_settings_job(std::string path, uint8_t target, const Timings& timings = {});

// set_device_settings: "写入设备设置", 9 s, guard "write device settings".
Result<DeviceSettings> set_device_settings_job(std::string path, uint8_t target, DeviceSettingsPatch patch,
                                               const Timings& timings = {});

// apply_tx_global_settings: "写入 TX 全局设置", 12 s, guard "write tx global settings".
Result<std::vector<TargetResult>> apply_tx_global_settings_job(std::string path, std::vector<uint8_t> targets,
                                                               DeviceSettingsPatch patch,
                                                               const Timings& timings = {});

// get_device_info: "读取设备版本", the caller's wait (1800 ms from the page and
// the command line, 2200 ms from the upgrade), guard "read device info".
Result<DeviceVersionInfo> get_device_info_job(std::string path, uint8_t target, std::chrono::milliseconds wait,
                                              const Timings& timings = {});

// set_sn: "写入 SN", 2.5 s, guard "write sn".
Status set_sn_job(std::string path, std::string sn, const Timings& timings = {});

}  // namespace dz::device_service
