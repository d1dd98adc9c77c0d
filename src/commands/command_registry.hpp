#pragma once
// The process's command table and the registrations that fill it. Each area
// brings one function that adds its rows; build_command_table calls them all.
#include "ai_minutes_service/ai_minutes_timings.hpp"
#include "ai_minutes_service/session_files.hpp"
#include "commands/command_table.hpp"
#include "platform/process/launcher.hpp"
#include "ui_capture_service/timings.hpp"

namespace dz::commands {

// append_app_log, get_log_dir, open_log_dir, export_diagnostics.
void register_app_log_commands(CommandTable& table, platform::Launcher& launcher);

// prepare_upgrade, the HID firmware upgrade.
void register_upgrade_commands(CommandTable& table);

// The device service rows.
void register_device_commands(CommandTable& table);

// capture_ui_screen, query_ui_state, send_ui_input, get_capture_dir, open_capture_dir.
void register_screen_commands(CommandTable& table, platform::Launcher& launcher,
                              const ui_capture_service::Timings& timings = {});

// inspect_firmware.
void register_firmware_commands(CommandTable& table);

// The online update rows (application and firmware).
void register_update_commands(CommandTable& table, platform::Launcher& launcher);

// The AI minutes rows (all but the upload). `deleter` deletes a session's
// cloud job; without one the deletion sends no cloud request.
void register_ai_minutes_commands(CommandTable& table, platform::Launcher& launcher,
                                  ai_minutes::CloudJobDeleter deleter = {}, ai_minutes::AiMinutesTimings timings = {});

// list_serial_ports, detect_rx_serial_port, scan_serial_device_consoles, serial_upgrade.
void register_serial_commands(CommandTable& table);

// auth_login, auth_session, auth_logout, open_account_page and
// ai_minutes_upload_session.
void register_cloud_commands(CommandTable& table, platform::Launcher& launcher);

// Every row of the program, with the system's launcher.
CommandTable build_command_table();

// The table that dispatch_command serves, built on first use.
const CommandTable& process_command_table();

}  // namespace dz::commands
