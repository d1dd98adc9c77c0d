#pragma once
// The process's command table and the registrations that fill it. Each area
// brings one function that adds its rows; build_command_table calls them all.
#include "commands/command_table.hpp"
#include "platform/launcher.hpp"

namespace dz::commands {

// append_app_log, get_log_dir, open_log_dir, export_diagnostics.
void register_app_log_commands(CommandTable& table, platform::Launcher& launcher);

// The device service rows.
void register_device_commands(CommandTable& table);

// inspect_firmware.
void register_firmware_commands(CommandTable& table);

// The online update rows (application and firmware).
void register_update_commands(CommandTable& table, platform::Launcher& launcher);

// Every row of the program, with the system's launcher.
CommandTable build_command_table();

// The table that dispatch_command serves, built on first use.
const CommandTable& process_command_table();

}  // namespace dz::commands
