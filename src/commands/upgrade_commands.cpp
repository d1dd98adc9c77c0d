// The HID upgrade row: the firmware file written to the device over its
// vendor collections, with progress events for the page's request id.
#include "commands/command_registry.hpp"
#include "upgrade_service/upgrade_driver.hpp"

namespace dz::commands {

namespace {

// prepare_upgrade_task: the blocking body, handed the application handle.
Result<Json> prepare_upgrade_task(AppHandle app, upgrade::UpgradeRequest request) {
  auto inspection = upgrade::prepare_upgrade(app.events, request);
  if (!inspection) return Err(std::move(inspection.error()));
  return upgrade::to_json(*inspection);
}

}  // namespace

void register_upgrade_commands(CommandTable& table) {
  table.add(async_command(
      "prepare_upgrade", "升级任务失败：{}",
      Args<arg::App, arg::Text, arg::Text, arg::U8, arg::OptionalU8, arg::OptionalBool, arg::Bool, arg::OptionalText>{
          {"", "path", "firmwarePath", "target", "targetMap", "parallel", "force", "requestId"}},
      [](AppHandle app, std::string path, std::string firmware_path, uint8_t target, std::optional<uint8_t> target_map,
         std::optional<bool> parallel, bool force, std::optional<std::string> request_id) -> Result<Json> {
        upgrade::UpgradeRequest request{std::move(path), std::move(firmware_path), target, target_map,
                                        parallel.value_or(false), force, std::move(request_id)};
        return prepare_upgrade_task(std::move(app), std::move(request));
      }));
}

}  // namespace dz::commands
