// The program's own command table, row by row: the 48 names, each row's mode
// and arguments in extraction order, and the answer of a crashed task for
// each asynchronous row. Written out by hand from the command interface, so a
// row registered in the wrong mode, an argument out of order or a typo in a
// crash text shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/command_registry.hpp"

namespace dz::commands {
namespace {

// One expected row, compared field by field with the table's entry of the same name.
struct Row {
  std::string name;
  CommandMode mode;
  // The order counts: the first argument that fails is the one named in the answer.
  std::vector<CommandArgument> arguments;
  // Must be empty for synchronous rows, because the comparison runs for both modes and
  // sync_command leaves the entry's text empty.
  std::string crash_text;  // asynchronous rows only
};

constexpr CommandMode kSync = CommandMode::Sync;
constexpr CommandMode kAsync = CommandMode::Async;

// These helpers spell the kind names by hand. They must equal the `name` of the argument kinds,
// which sync_command copies into the entry, so renaming a kind means changing it here too.
CommandArgument text(std::string key) { return {std::move(key), "text"}; }
CommandArgument optional_text(std::string key) { return {std::move(key), "optional text"}; }
CommandArgument u8(std::string key) { return {std::move(key), "u8"}; }
CommandArgument record(std::string key) { return {std::move(key), "record"}; }
// The key is empty because the handle is taken from the request and not looked up in the payload.
const CommandArgument kApp{"", "application handle"};

// The rows are grouped by area for reading only, since names are sorted before they are compared
// and entries are found by name. A new command needs a row here and a change of the total below,
// and of the asynchronous count if it runs in that mode.
std::vector<Row> expected_rows() {
  const std::vector<CommandArgument> none;
  return {
      // Device service.
      {"scan_devices", kSync, none, ""},
      {"get_device_tree", kSync, {text("path")}, ""},
      {"get_status", kSync, {text("path"), u8("target")}, ""},
      {"get_pair_info", kSync, {text("path")}, ""},
      {"get_device_info", kSync, {text("path"), u8("target")}, ""},
      {"get_upgrade_state", kSync, {text("path"), u8("target")}, ""},
      {"get_device_settings", kSync, {text("path"), u8("target")}, ""},
      {"set_device_settings", kSync, {text("path"), u8("target"), record("settingsPatch")}, ""},
      {"apply_tx_global_settings", kSync, {text("path"), {"targets", "byte list"}, record("settingsPatch")}, ""},
      {"rf_pair_control", kSync, {text("path"), u8("target"), u8("action"), u8("slot"), {"clearFirst", "bool"}}, ""},
      {"set_sn", kSync, {text("path"), text("sn")}, ""},
      // Receiver screen.
      {"capture_ui_screen", kSync, {text("path"), optional_text("label")}, ""},
      {"query_ui_state", kSync, {text("path")}, ""},
      {"send_ui_input", kSync, {text("path"), record("action")}, ""},
      {"get_capture_dir", kSync, none, ""},
      {"open_capture_dir", kSync, none, ""},
      // Firmware files and the HID upgrade.
      {"inspect_firmware", kSync, {text("firmwarePath"), u8("target")}, ""},
      {"prepare_upgrade", kAsync,
       {kApp, text("path"), text("firmwarePath"), u8("target"), {"targetMap", "optional u8"},
        {"parallel", "optional bool"}, {"force", "bool"}, optional_text("requestId")},
       "升级任务失败：{}"},
      // Serial consoles.
      {"list_serial_ports", kAsync, none, "串口枚举失败：{}"},
      {"detect_rx_serial_port", kAsync, none, "串口探测失败：{}"},
      {"scan_serial_device_consoles", kAsync, none, "串口扫描失败：{}"},
      {"serial_upgrade", kAsync, {kApp, optional_text("port"), text("firmwarePath"), optional_text("requestId")},
       "串口升级任务失败：{}"},
      // Online firmware.
      {"check_firmware_update", kAsync,
       {optional_text("sourceUrl"), text("target"), optional_text("currentVersion")}, "固件检查任务失败：{}"},
      {"download_firmware_update", kAsync, {kApp, record("package"), optional_text("requestId")},
       "固件下载任务失败：{}"},
      {"cancel_firmware_update", kSync, {text("requestId")}, ""},
      // Application log and diagnostics.
      {"append_app_log", kSync, {text("line")}, ""},
      {"get_log_dir", kSync, none, ""},
      {"open_log_dir", kSync, none, ""},
      {"export_diagnostics", kSync, {{"payload", "JSON value"}}, ""},
      // Application version and self-update.
      {"get_app_version", kSync, none, ""},
      {"check_app_update", kSync, {optional_text("sourceUrl")}, ""},
      {"download_app_installer", kAsync,
       {kApp, text("url"), optional_text("sha256"), {"size", "optional u64"}, optional_text("requestId")},
       "安装包下载任务失败：{}"},
      {"install_app_update", kSync, {kApp, text("path")}, ""},
      {"open_app_installer", kSync, {text("path")}, ""},
      // Account.
      {"auth_login", kSync,
       {optional_text("apiBase"), text("identifier"), text("password"), optional_text("locale"),
        optional_text("timezone")},
       ""},
      {"auth_session", kSync, {optional_text("apiBase"), text("token")}, ""},
      {"auth_logout", kSync, {optional_text("apiBase"), text("token")}, ""},
      {"open_account_page", kSync, {text("mode")}, ""},
      // AI minutes.
      {"ai_minutes_list_audio_inputs", kSync, none, ""},
      {"ai_minutes_list_sessions", kSync, none, ""},
      {"ai_minutes_get_session", kSync, {text("sessionId")}, ""},
      {"ai_minutes_start_capture", kSync,
       {kApp, optional_text("title"), optional_text("deviceId"), {"desiredChannels", "optional u16"},
        optional_text("scene"), optional_text("mode")},
       ""},
      {"ai_minutes_stop_capture", kSync, {text("sessionId")}, ""},
      {"ai_minutes_import_audio", kSync,
       {text("path"), optional_text("title"), optional_text("scene"), optional_text("mode")}, ""},
      {"ai_minutes_delete_session", kSync, {text("sessionId"), optional_text("apiBase"), optional_text("token")}, ""},
      {"ai_minutes_reveal_session", kSync, {text("sessionId")}, ""},
      {"ai_minutes_export_session", kSync, {text("sessionId"), text("format"), text("targetPath")}, ""},
      {"ai_minutes_upload_session", kAsync, {kApp, text("apiBase"), text("token"), text("sessionId")},
       "上传任务异常退出：{}"},
  };
}

// Joins the arguments into one string, so that a failed comparison prints both lists readably. For
// example, `path` as text and `target` as u8 give "[path: text][target: u8]", and the application
// handle gives "[: application handle]". Order, keys and kinds all take part in the comparison.
std::string describe(const std::vector<CommandArgument>& arguments) {
  std::string out;
  for (const auto& a : arguments) out += "[" + a.key + ": " + a.kind + "]";
  return out;
}

// Works in two passes. The sorted name lists are compared first, which catches a row that only the
// table has; the loop over the expected rows would never meet it. The loop then compares each
// row's details. No command body runs, as only the entries' descriptions are read.
TEST(CommandRegistry, TheProgramTableHoldsExactlyTheCommandInterface) {
  const CommandTable table = build_command_table();
  const std::vector<Row> rows = expected_rows();

  std::vector<std::string> expected_names;
  for (const auto& row : rows) expected_names.push_back(row.name);
  std::sort(expected_names.begin(), expected_names.end());
  // Checks the handwritten list itself, so a row dropped from both the list and the table still
  // fails.
  ASSERT_EQ(expected_names.size(), 48u);
  std::vector<std::string> names = table.names();
  std::sort(names.begin(), names.end());
  // Not fatal, so the loop below still runs and can report differences in the rows.
  EXPECT_EQ(names, expected_names);

  size_t async_rows = 0;
  for (const auto& row : rows) {
    // Adds the command's name to each failure in this pass, which would otherwise show only the
    // differing values.
    SCOPED_TRACE(row.name);
    const CommandEntry* entry = table.find(row.name);
    // Fatal, because the entry is dereferenced below; the test ends at the first expected name
    // that the table lacks.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mode, row.mode);
    EXPECT_EQ(describe(entry->arguments), describe(row.arguments));
    EXPECT_EQ(entry->crash_text, row.crash_text);
    // The comparison adds 1 for an asynchronous row and 0 for a synchronous one.
    async_rows += row.mode == kAsync;
  }
  // Counts the expected rows, not the table's: one HID upgrade, four serial, two online firmware,
  // one installer download and one cloud upload make 9.
  EXPECT_EQ(async_rows, 9u);
}

}  // namespace
}  // namespace dz::commands
