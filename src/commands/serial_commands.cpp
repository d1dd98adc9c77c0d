// The serial console rows: all four run on the blocking pool.
#include "commands/command_registry.hpp"
#include "serial_ota/console_scan.hpp"
#include "serial_ota/serial_upgrade.hpp"

namespace dz::commands {

// Adds four asynchronous rows to the table that list, detect and scan serial ports and upgrade a
// device over one. Their bodies call serial_ota and answer its records as JSON or pass on its
// error. The three that take timings fetch them on each call, not at registration, so timings set
// later still apply.
void register_serial_commands(CommandTable& table) {
  table.add(async_command("list_serial_ports", "串口枚举失败：{}", Args<>{}, []() -> Result<Json> {
    Json list = Json::array();
    // Listing has no error branch; with no ports the answer is an empty array.
    for (const auto& entry : serial_ota::list_serial_ports()) list.push_back(serial_ota::to_json(entry));
    return list;
  }));
  table.add(async_command("detect_rx_serial_port", "串口探测失败：{}", Args<>{}, []() -> Result<Json> {
    auto port = serial_ota::detect_rx_serial_port(serial_ota::command_timings());
    if (!port) return Err(std::move(port.error()));
    return Json(*port);
  }));
  table.add(async_command("scan_serial_device_consoles", "串口扫描失败：{}", Args<>{}, []() -> Result<Json> {
    auto entries = serial_ota::scan_serial_device_consoles(serial_ota::command_timings());
    if (!entries) return Err(std::move(entries.error()));
    Json list = Json::array();
    for (const auto& entry : *entries) list.push_back(serial_ota::to_json(entry));
    return list;
  }));
  table.add(async_command(
      "serial_upgrade", "串口升级任务失败：{}",
      Args<arg::App, arg::OptionalText, arg::Text, arg::OptionalText>{{"", "port", "firmwarePath", "requestId"}},
      [](AppHandle app, std::optional<std::string> port, std::string firmware_path,
         std::optional<std::string> request_id) -> Result<Json> {
        // An empty port makes the service find the device's port itself, and the answer names the
        // port it used.
        auto result = serial_ota::serial_upgrade(app.events, port, firmware_path, request_id,
                                                 serial_ota::command_timings());
        if (!result) return Err(std::move(result.error()));
        return serial_ota::to_json(*result);
      }));
}

}  // namespace dz::commands
