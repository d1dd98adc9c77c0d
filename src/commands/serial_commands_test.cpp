// The serial console rows of the process's table, against a simulated console.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

#include "commands/command_registry.hpp"
#include "support/ai_minutes/test_support.hpp"
#include "support/commands/test_support.hpp"
#include "serial_ota/timings.hpp"
#include "sim/serial_console.hpp"
#include "support/serial/serial_test_timings.hpp"

namespace dz::commands {
namespace {

namespace fs = std::filesystem;

// Runs the four serial rows of the process's table in one test against a simulated console, from
// listing through scanning and detection to an upgrade and its refusals. The simulated ports are
// installed while statics are initialised, before main and so before a row can run; the comma
// expression only gives that call a variable to hang on. The console set up at the start serves
// all the steps, so their order matters: the upgrade comes after the checks that expect the old
// version.
const bool kSimulatedPorts = (sim::install_process_serial_ports(), true);

using ai_minutes::testing::RecordingSink;

// Returns the keys in the order the object yields them, so the comparisons below check the order
// as well as the names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(SerialCommands, TheFourRowsAnswerTheirRecords) {
  // Must come before the calls, since the rows fetch the timings each time they run.
  serial_ota::set_command_timings(serial_ota::testing::shrunk_timings(0.05));
  std::string pattern = (fs::temp_directory_path() / "dz_serial_rows_XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so dir may be built from pattern only after
  // this call has succeeded.
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const fs::path dir = pattern;
  sim::SerialConsoleModel model;
  model.link = dir / "ttyRX";
  // These two ids come back in the listing as "USB 10c4:ea60".
  model.vid = 0x10c4;
  model.pid = 0xea60;
  model.log = "lv_tick\r\n";
  model.log_interval_ms = 20;
  // The scan's label is made from this record: 2.1.0 is kept, and the last four characters of
  // ab12cd become #12CD.
  model.fwver = sim::SerialFwverModel{"2.1.0", "rx_lrq52_main", "ab12cd"};
  model.ota = sim::SerialOtaModel{};
  auto console = std::make_shared<sim::SerialConsole>(model);
  sim::install_process_serial_ports()->set_consoles({console});
  const std::string port = (dir / "ttyRX").string();
  const CommandTable& table = process_command_table();

  auto listed = testing::call(table, "list_serial_ports", Json::object());
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(listed.text, R"([{"port":")" + port + R"(","kind":"USB 10c4:ea60","isRxConsole":false}])");

  auto scanned = testing::call(table, "scan_serial_device_consoles", Json::object());
  ASSERT_TRUE(scanned.ok) << scanned.text;
  const Json entries = Json::parse(scanned.text);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(keys_of(entries[0]), (std::vector<std::string>{"port", "system_name", "isConsole", "label", "version", "sn"}));
  EXPECT_EQ(entries[0]["label"], "RX 2.1.0 #12CD");

  auto detected = testing::call(table, "detect_rx_serial_port", Json::object());
  ASSERT_TRUE(detected.ok) << detected.text;
  EXPECT_EQ(Json::parse(detected.text), port);

  Json image = Json::array();
  std::vector<char> bytes(4096, 0x5A);
  bytes[0] = 'A', bytes[1] = 'O', bytes[2] = 'T', bytes[3] = 'A';
  // Read as a little-endian number, these four bytes are 0x00001000 = 4096, the length of the
  // whole image.
  bytes[20] = 0x00, bytes[21] = 0x10, bytes[22] = 0, bytes[23] = 0;
  std::ofstream(dir / "fw.bin", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  RecordingSink sink;
  AppHandle app;
  app.events = &sink;
  // A null port takes the path through detection, which the first progress message confirms.
  auto upgraded = testing::call(table, "serial_upgrade",
                                Json{{"port", nullptr}, {"firmwarePath", (dir / "fw.bin").string()}, {"requestId", "q7"}}, app);
  ASSERT_TRUE(upgraded.ok) << upgraded.text;
  const Json result = Json::parse(upgraded.text);
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"port", "bytesSent", "elapsedSecs", "installedVersion",
                                                       "deviceSn", "bootConfirmed"}));
  EXPECT_EQ(result["port"], port);
  EXPECT_EQ(result["bytesSent"], 4096);
  // The console reported 2.1.0 before, so this cannot be the version read ahead of the upgrade.
  EXPECT_EQ(result["installedVersion"], "2.2.0");
  EXPECT_EQ(result["bootConfirmed"], true);
  const auto events = sink.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().second["message"], "正在自动识别设备串口");
  EXPECT_EQ(events.front().second["requestId"], "q7");
  EXPECT_EQ(events.back().second["phase"], "applying");

  auto missing = testing::call(table, "serial_upgrade", Json{{"port", port}});
  EXPECT_EQ(missing.error(),
            "invalid args `firmwarePath` for command `serial_upgrade`: command serial_upgrade missing required key firmwarePath");
  auto unreadable = testing::call(table, "serial_upgrade", Json{{"port", port}, {"firmwarePath", (dir / "none").string()}});
  EXPECT_EQ(unreadable.error(), "读取固件失败 " + (dir / "none").string() + ": No such file or directory (os error 2)");

  // The port registry belongs to the process and outlives this test, so it has to let go of the
  // console first; the reset then drops the test's own reference, and the folder holding the link
  // goes last.
  sim::install_process_serial_ports()->set_consoles({});
  console.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dz::commands
