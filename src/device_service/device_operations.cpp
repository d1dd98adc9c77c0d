/*
 * Wraps the device operations as timed jobs, each pairing a label and a wait from the timings with
 * a closure that calls the operation's body. The closures own copies of all their inputs, because
 * a job that outlives its wait keeps running after the caller has returned. The path's guard is
 * taken inside the job, either by the body or by the helper below, so time spent waiting for a
 * busy path counts against the job's wait.
 */
#include "device_service/device_operations.hpp"

#include "device_service/device_job.hpp"
#include "device_service/in_flight_guard.hpp"
#include "device_service/serial_number.hpp"
#include "hid_transport/hid_worker.hpp"

namespace dz::device_service {
namespace {

// The jobs whose body takes no guard of its own hold it around the body.
template <class Body>
auto guarded(const std::string& path, const char* guard_label, const Timings& timings, Body&& body)
    -> decltype(body()) {
  // The guard lives until the body has returned, so the path stays taken for the whole exchange. A
  // body that acquires the same path itself must not be wrapped here: it would find the path held
  // by its own job and end with the busy error.
  auto guard = DeviceCommandGuard::acquire(path, guard_label, timings.guard);
  if (!guard) return Err(std::move(guard.error()));
  return body();
}

}  // namespace

DeviceList list_hid_interfaces() {
  auto list = hid_transport::hid_worker_list();
  // The transport's error is reduced to its text here, as the list's result type carries plain
  // text.
  if (!list) return Err(list.error().text());
  return std::move(*list);
}

DeviceList scan_devices_job(const Timings& timings) {
  // No guard is taken, since a listing concerns no single path.
  return run_device_job("扫描设备", timings.scan_wait, [] { return list_hid_interfaces(); });
}

Result<DeviceTlvInfo> get_status_job(std::string path, uint8_t target, const Timings& timings) {
  // The timings are copied as well: the default argument is a temporary that is gone once the
  // caller's expression ends, possibly before the job is.
  return run_device_job("读取设备状态", timings.status_wait, [path = std::move(path), target, timings] {
    // Capturing by reference is enough for the inner closure, because guarded calls it before
    // returning, while the outer closure's copies still exist.
    return guarded(path, "read device status", timings, [&] { return get_status(path, target, timings); });
  });
}

Result<std::vector<PairInfoEntry>> get_pair_info_job(std::string path, const Timings& timings) {
  return run_device_job("Read pair info", timings.pair_info_wait,
                        [path = std::move(path), timings] { return get_pair_info(path, timings); });
}

Result<std::vector<DeviceTreeNode>> get_device_tree_job(std::string path, const Timings& timings) {
  return run_device_job("读取设备树", timings.tree_wait,
                        [path = std::move(path), timings] { return get_device_tree(path, timings); });
}

Result<RfPairResult> rf_pair_control_job(std::string path, uint8_t target, uint8_t action, uint8_t slot,
                                         bool clear_first, const Timings& timings) {
  // Only the stop action gets the short wait; every other value, known or not, gets the long one.
  const auto wait =
      action == static_cast<uint8_t>(RfPairAction::Stop) ? timings.rf_pair_stop_wait : timings.rf_pair_wait;
  return run_device_job("RF pair control", wait, [path = std::move(path), target, action, slot, clear_first, timings] {
    return rf_pair_control(path, target, action, slot, clear_first, timings);
  });
}

Result<DeviceUpgradeState> get_upgrade_state_job(std::string path, uint8_t target, const Timings& timings) {
  return run_device_job("读取升级状态", timings.upgrade_state_wait,
                        [path = std::move(path), target, timings] { return get_upgrade_state(path, target, timings); });
}

Result<DeviceSettings> get_device_settings_job(std::string path, uint8_t target, const Timings& timings) {
  return run_device_job("读取设备设置", timings.settings_read_wait, [path = std::move(path), target, timings] {
    return guarded(path, "read device settings", timings,
                   [&] { return get_device_settings(path, target, timings); });
  });
}

Result<DeviceSettings> set_device_settings_job(std::string path, uint8_t target, DeviceSettingsPatch patch,
                                               const Timings& timings) {
  return run_device_job("写入设备设置", timings.settings_write_wait,
                        [path = std::move(path), target, patch = std::move(patch), timings] {
                          return set_device_settings(path, target, patch, timings);
                        });
}

Result<std::vector<TargetResult>> apply_tx_global_settings_job(std::string path, std::vector<uint8_t> targets,
                                                               DeviceSettingsPatch patch, const Timings& timings) {
  return run_device_job("写入 TX 全局设置", timings.tx_global_settings_wait,
                        [path = std::move(path), targets = std::move(targets), patch = std::move(patch), timings] {
                          return apply_tx_global_settings(path, targets, patch, timings);
                        });
}

Result<DeviceVersionInfo> get_device_info_job(std::string path, uint8_t target, std::chrono::milliseconds wait,
                                              const Timings& timings) {
  // The wait comes from the caller instead of the timings, which here serve only the guard and the
  // body.
  return run_device_job("读取设备版本", wait, [path = std::move(path), target, timings] {
    return guarded(path, "read device info", timings, [&] { return read_device_version(path, target, timings); });
  });
}

Status set_sn_job(std::string path, std::string sn, const Timings& timings) {
  // Success carries no value here, so the caller learns only that the body succeeded, or the error
  // text.
  return run_device_job("写入 SN", timings.sn_wait,
                        [path = std::move(path), sn = std::move(sn), timings] { return set_sn(path, sn, timings); });
}

}  // namespace dz::device_service
