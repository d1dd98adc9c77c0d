// The firmware file rows: inspection of a file the page picked or downloaded.
#include "commands/command_registry.hpp"
#include "upgrade_service/firmware_files/firmware_inspection.hpp"

namespace dz::commands {

void register_firmware_commands(CommandTable& table) {
  table.add(sync_command("inspect_firmware", Args<arg::Text, arg::U8>{{"firmwarePath", "target"}},
                         [](std::string firmware_path, uint8_t target) -> Result<Json> {
                           auto inspection = upgrade::inspect_firmware(firmware_path, target);
                           if (!inspection) return Err(std::move(inspection.error()));
                           return upgrade::to_json(*inspection);
                         }));
}

}  // namespace dz::commands
