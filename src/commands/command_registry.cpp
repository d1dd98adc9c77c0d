/*
 * Collects the rows of several registration functions in one table; the process's copy is built on
 * first use and never destroyed, so references stay valid.
 */
#include "commands/command_registry.hpp"

namespace dz::commands {

CommandTable build_command_table() {
  CommandTable table;
  register_app_log_commands(table, platform::system_launcher());
  register_device_commands(table);
  register_firmware_commands(table);
  register_update_commands(table, platform::system_launcher());
  return table;
}

const CommandTable& process_command_table() {
  static const CommandTable* table = new CommandTable(build_command_table());
  return *table;
}

}  // namespace dz::commands
