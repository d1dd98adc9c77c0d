// The device service rows: each runs the device service's timed job for its
// operation and answers the record's JSON form.
#include <chrono>

#include "commands/command_registry.hpp"
#include "device_service/device_operations.hpp"

namespace dz::commands {

namespace ds = device_service;

namespace {

using namespace std::chrono_literals;

// The version read's wait when the page asks.
constexpr auto kDeviceInfoWait = 1800ms;

// Turns a job's list outcome into the row's answer. An error goes through as it is, and an empty
// list becomes [] and not null, because the result starts as an array. Every T used here needs a
// to_json overload.
template <class T>
Result<Json> list_json(Result<std::vector<T>> outcome) {
  if (!outcome) return Err(std::move(outcome.error()));
  Json list = Json::array();
  for (const auto& item : *outcome) list.push_back(to_json(item));
  return list;
}

using SettingsPatchArg = arg::Record<ds::DeviceSettingsPatch, ds::read_settings_patch>;

}  // namespace

// Keys, argument kinds and lambda parameters are matched by position, so a change to one needs the
// same change to the other two. Arguments are read before the lambda runs, so a bad one starts no
// job. CommandTable::add aborts on a repeated name, so this may run only once per table.
void register_device_commands(CommandTable& table) {
  table.add(sync_command("scan_devices", Args<>{}, [] { return list_json(ds::scan_devices_job()); }));
  table.add(sync_command("get_device_tree", Args<arg::Text>{{"path"}},
                         [](std::string path) { return list_json(ds::get_device_tree_job(std::move(path))); }));
  table.add(sync_command("get_status", Args<arg::Text, arg::U8>{{"path", "target"}},
                         [](std::string path, uint8_t target) {
                           return as_json(ds::get_status_job(std::move(path), target));
                         }));
  table.add(sync_command("get_pair_info", Args<arg::Text>{{"path"}},
                         [](std::string path) { return list_json(ds::get_pair_info_job(std::move(path))); }));
  table.add(sync_command("get_device_info", Args<arg::Text, arg::U8>{{"path", "target"}},
                         [](std::string path, uint8_t target) {
                           // The wait is fixed here and is not an argument, so a request cannot
                           // lengthen it.
                           return as_json(ds::get_device_info_job(std::move(path), target, kDeviceInfoWait));
                         }));
  table.add(sync_command("get_upgrade_state", Args<arg::Text, arg::U8>{{"path", "target"}},
                         [](std::string path, uint8_t target) {
                           return as_json(ds::get_upgrade_state_job(std::move(path), target));
                         }));
  table.add(sync_command("get_device_settings", Args<arg::Text, arg::U8>{{"path", "target"}},
                         [](std::string path, uint8_t target) {
                           return as_json(ds::get_device_settings_job(std::move(path), target));
                         }));
  // The patch is read by ds::read_settings_patch as part of the argument check, so a patch of the
  // wrong shape is refused under the key settingsPatch and the job is not called.
  table.add(sync_command("set_device_settings",
                         Args<arg::Text, arg::U8, SettingsPatchArg>{{"path", "target", "settingsPatch"}},
                         [](std::string path, uint8_t target, ds::DeviceSettingsPatch patch) {
                           return as_json(ds::set_device_settings_job(std::move(path), target, std::move(patch)));
                         }));
  // The return type is spelled out because the body returns both an Err and a Json, from which a
  // lambda could not deduce one type.
  table.add(sync_command("apply_tx_global_settings",
                         Args<arg::Text, arg::ByteList, SettingsPatchArg>{{"path", "targets", "settingsPatch"}},
                         [](std::string path, std::vector<uint8_t> targets, ds::DeviceSettingsPatch patch) -> Result<Json> {
                           auto results =
                               ds::apply_tx_global_settings_job(std::move(path), std::move(targets), std::move(patch));
                           // This error means the job as a whole gave no results; otherwise the
                           // results become the answer.
                           if (!results) return Err(std::move(results.error()));
                           return ds::tx_global_results_json(*results);
                         }));
  // Target, action and slot are all U8, so swapping two of them in the keys or in the call still
  // compiles. Keep the three lists in the same order.
  table.add(sync_command("rf_pair_control",
                         Args<arg::Text, arg::U8, arg::U8, arg::U8, arg::Bool>{
                             {"path", "target", "action", "slot", "clearFirst"}},
                         [](std::string path, uint8_t target, uint8_t action, uint8_t slot, bool clear_first) {
                           return as_json(ds::rf_pair_control_job(std::move(path), target, action, slot, clear_first));
                         }));
  // Both arguments are Text, so the compiler would not notice path and sn trading places.
  table.add(sync_command("set_sn", Args<arg::Text, arg::Text>{{"path", "sn"}},
                         [](std::string path, std::string sn) -> Result<Json> {
                           if (auto written = ds::set_sn_job(std::move(path), std::move(sn)); !written)
                             return Err(std::move(written.error()));
                           // A successful write carries nothing to report, so the page gets the
                           // JSON text null.
                           return Json(nullptr);
                         }));
}

}  // namespace dz::commands
