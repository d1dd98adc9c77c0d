// The serial upgrade and the console search against simulated consoles on
// pseudo-terminals: the progress events, the install watch, rejections.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "serial_ota/console_scan.hpp"
#include "serial_ota/serial_upgrade.hpp"
#include "sim/serial_console.hpp"
#include "support/serial/serial_test_timings.hpp"

namespace dz::serial_ota {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The simulator's ports for the whole test program, before any test lists or
// opens a port, so that the machine's own ports never show.
const bool kSimulatedPorts = (sim::install_process_serial_ports(), true);

// Keeps the payloads in the order they were emitted and checks the event name on the spot. The
// lock covers emit; the tests read the vector without it, after the upgrade call has returned.
struct RecordingSink final : EventSink {
  std::mutex mutex;
  std::vector<Json> events;
  void emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mutex);
    EXPECT_EQ(name, "firmware-upgrade-progress");
    events.push_back(payload);
  }
};

// Gives each test its own temporary folder and its own consoles on the process-wide simulated
// ports. A test builds models with receiver(), plugs them in with start() and writes an image with
// firmware().
class UpgradeFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ports = sim::install_process_serial_ports();
    std::string pattern = (fs::temp_directory_path() / "dz_serial_flow_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern holds the real folder name
    // afterwards.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    dir = pattern;
  }
  void TearDown() override {
    // The port list and then the fixture let go of the consoles before the folder that their flash
    // file lies in is removed.
    ports->set_consoles({});
    consoles.clear();
    fs::remove_all(dir);
  }
  // The console of a receiver that can be upgraded.
  sim::SerialConsoleModel receiver() {
    sim::SerialConsoleModel m;
    m.log = "vsync 60\r\n";
    m.log_interval_ms = 20;
    m.fwver = sim::SerialFwverModel{"2.1.0", "rx_lrq52_main", "ab12cd"};
    m.ota = sim::SerialOtaModel{};
    // The simulated flash lies in the test's folder, where a test can compare it with the image it
    // sent. Receivers built in the same test share this path.
    m.ota->flash_file = dir / "flash.bin";
    return m;
  }
  // Adds the models to the consoles already present, plugs in the whole list and returns the port
  // of the last one. At least one model or earlier console is needed, since back() is taken
  // without a check. A test that wants a lone port must clear the list first.
  std::string start(std::vector<sim::SerialConsoleModel> models) {
    for (auto& m : models) consoles.push_back(std::make_shared<sim::SerialConsole>(std::move(m)));
    ports->set_consoles(consoles);
    return consoles.back()->port_name();
  }
  // Writes a firmware image of the given length and returns its path. The length must be at least
  // 24 to hold the header fields, and with a board name it must also reach past the tag that
  // starts at byte 100.
  std::string firmware(uint32_t length, const std::string& board = "") {
    Bytes image(length);
    // Folding in the higher byte makes the 256-byte blocks within 64 KiB differ: byte 0 is 0 but
    // byte 256 is 1. A piece written at a wrong offset therefore shows up in the comparison.
    for (uint32_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i ^ (i >> 8));
    const Bytes head{'A', 'O', 'T', 'A'};
    std::copy(head.begin(), head.end(), image.begin());
    // The length goes in least significant byte first: 70000 is 0x11170, stored as 70 11 01 00.
    for (int i = 0; i < 4; ++i) image[20 + i] = static_cast<uint8_t>(length >> (8 * i));
    if (!board.empty()) {
      const std::string tag = "<board_name>" + board + "</board_name>";
      std::copy(tag.begin(), tag.end(), image.begin() + 100);
    }
    const auto path = dir / "fw.bin";
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    return path.string();
  }

  Timings timings = testing::shrunk_timings(0.05);
  std::shared_ptr<sim::SimSerialPorts> ports;
  std::vector<std::shared_ptr<sim::SerialConsole>> consoles;
  fs::path dir;
};

// Builds the full expected payload for request "r1". Without byte counts the two fields are JSON
// null rather than left out, and the comparison of whole objects notices the difference.
Json event(const char* phase, int percent, const char* message, Json transferred = nullptr, Json total = nullptr) {
  return Json{{"requestId", "r1"},   {"phase", phase},           {"percent", percent},
              {"message", message},  {"transferredBytes", transferred}, {"totalBytes", total}};
}

// Runs the whole path without a given port. The first console is a transmitter without OTA
// support, so detection has to pass over it and settle on the second.
TEST_F(UpgradeFlow, DetectsTransfersAndReadsTheNewVersionWithItsEvents) {
  auto tx = receiver();
  tx.fwver = sim::SerialFwverModel{"1.0", "tx_dvb", std::nullopt};
  tx.log = "idle\r\n";
  tx.ota.reset();
  start({tx, receiver()});
  const std::string fw = firmware(70000);
  RecordingSink sink;
  auto result = serial_upgrade(&sink, std::nullopt, fw, std::string("r1"), timings);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->port, consoles[1]->port_name());
  EXPECT_EQ(result->bytesSent, 70000u);
  // The console starts out reporting 2.1.0, so 2.2.0 cannot be a version read before the transfer.
  EXPECT_EQ(result->installedVersion, "2.2.0");
  EXPECT_EQ(result->deviceSn, "ab12cd");
  EXPECT_TRUE(result->bootConfirmed);
  const Json json = to_json(*result);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // Comparing vectors checks the order of the JSON keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"port", "bytesSent", "elapsedSecs", "installedVersion", "deviceSn",
                                            "bootConfirmed"}));

  // The percentages are cut, not rounded: 17408 of 70000 is 24.87 and shows as 24, 50176 is 71.68
  // and shows as 71. The count restarts at 0 when the transfer begins, after the 2 of the link
  // setup. The last 3440 bytes bring no "upgrading" event of their own; completion is reported as
  // "applying" at 100.
  const std::vector<Json> expected{
      event("upgrading", 0, "正在自动识别设备串口"),
      event("upgrading", 0, "正在通过串口连接设备"),
      event("upgrading", 1, "正在建立串口升级链路"),
      event("upgrading", 2, "串口链路就绪，开始传输"),
      // Requests: 1024 bytes of header, then pieces of 16384.
      event("upgrading", 0, "串口传输中 0%", 0, 70000),
      event("upgrading", 1, "串口传输中 1%", 1024, 70000),
      event("upgrading", 24, "串口传输中 24%", 17408, 70000),
      event("upgrading", 48, "串口传输中 48%", 33792, 70000),
      event("upgrading", 71, "串口传输中 71%", 50176, 70000),
      event("upgrading", 95, "串口传输中 95%", 66560, 70000),
      event("applying", 100, "串口传输完成，设备校验通过，正在安装（约 1 分钟）", 70000, 70000),
      event("applying", 100, "等待设备重启进入安装"),
      event("applying", 100, "设备已重启，正在安装新固件"),
      event("applying", 100, "安装完成，正在读取设备版本"),
  };
  // Equality of the whole list also fails on an extra, missing or reordered event.
  EXPECT_EQ(sink.events, expected);
  std::ifstream flash(dir / "flash.bin", std::ios::binary);
  std::ifstream sent(fw, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(flash), {}), std::string(std::istreambuf_iterator<char>(sent), {}));
}

// Checks what the result says for different console behaviour after the transfer. Silence is not
// an error: the upgrade still succeeds, with no version or serial number and the boot unconfirmed.
TEST_F(UpgradeFlow, InstallWatchOutcomes) {
  struct Case {
    const char* name;
    std::string install;
    std::string log;
    std::optional<std::string> version, sn;
    bool boot_confirmed;
  };
  const std::vector<Case> cases{
      // The version line, then the log's marker: the line's version, no serial number.
      {"version line and marker", "versionLine", "vsync 60\r\n", "2.2.0", std::nullopt, true},
      // The version line without a marker: the version query after the line answers.
      {"version line only", "versionLine", "", "2.2.0", "ab12cd", true},
      // Silence after the verdict: the watch ends at its deadline.
      {"silent", "none", "vsync 60\r\n", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = receiver();
    m.ota->install = c.install;
    m.log = c.log;
    const std::string port = start({m});
    Timings t = timings;
    // Set on the copy after the shared timings were made, so the limit is exactly 1500 ms. The
    // silent case has to wait it out.
    t.install_limit = Ms(1500);
    auto result = run_serial_ota(nullptr, std::nullopt, port, firmware(4096), t);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->installedVersion, c.version);
    EXPECT_EQ(result->deviceSn, c.sn);
    EXPECT_EQ(result->bootConfirmed, c.boot_confirmed);
    // start() appends, so without this the next case would run beside the consoles of the earlier
    // ones.
    ports->set_consoles({});
    consoles.clear();
  }
}

// Two ways an upgrade ends early: the device answers the request with a refusal code, or it asks
// for a piece too long for a frame's 16-bit length.
TEST_F(UpgradeFlow, RefusalsOfTheDeviceAndOversizedRequests) {
  auto refusing = receiver();
  refusing.ota->result_code = 3;
  std::string port = start({refusing});
  auto refused = run_serial_ota(nullptr, std::nullopt, port, firmware(4096), timings);
  EXPECT_EQ(refused.error(), "设备拒绝串口升级: Some(3)");

  // A piece whose reply cannot fit one frame is refused before anything is sent.
  auto greedy = receiver();
  // After the 1024-byte header, this size reaches exactly to the end of the image: 1024 + 68976 =
  // 70000. The request lies within the file and fails only for exceeding 65535, the most the
  // length field can state.
  greedy.ota->request_size = 68976;
  port = start({greedy});
  RecordingSink sink;
  auto oversized = run_serial_ota(&sink, std::string("r1"), port, firmware(70000), timings);
  EXPECT_EQ(oversized.error(), "设备请求超出单帧长度 offset=0x400 len=68976");
  EXPECT_EQ(sink.events.back(), event("upgrading", 0, "串口传输中 0%", 0, 70000));  // no event for the refused piece
  // Both receivers of this test name the same flash file, so its absence shows that neither one
  // stored anything.
  EXPECT_FALSE(fs::exists(dir / "flash.bin"));
}

TEST_F(UpgradeFlow, DetectionSurvivesAFloodOfUnrelatedOutput) {
  auto chatty = receiver();
  // The filler puts 70000 bytes ahead of the usual log line, and the log repeats every 5 ms
  // instead of 20. Detection must still find the receiver within its window.
  chatty.log = std::string(70000, 'x') + "\r\nvsync 60\r\n";
  chatty.log_interval_ms = 5;
  const std::string port = start({chatty});
  auto found = detect_rx_serial_port(timings);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, port);
}

// A port that is already open cannot be probed. Detection reports that nothing was recognised but
// counts the port, the scan succeeds and lists it without version details, and a direct upgrade
// returns the system's error.
TEST_F(UpgradeFlow, AHeldPortIsSkippedByDetectionAndListedByTheScan) {
  const std::string port = start({receiver()});
  // The result stays in scope to the end of the test, so the port is held during the three calls
  // below.
  auto held = open_console_port(port, timings);
  ASSERT_TRUE(held);
  EXPECT_EQ(detect_rx_serial_port(timings).error(), "在 1 个串口中未识别到可升级的设备串口（需 3M 波特率调试口）");
  auto scan = scan_serial_device_consoles(timings);
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->size(), 1u);
  EXPECT_EQ((*scan)[0], (SerialConsoleEntry{port, "USB 0000:0000", false, std::nullopt, std::nullopt, std::nullopt}));
  const std::string second = run_serial_ota(nullptr, std::nullopt, port, firmware(4096), timings).error();
  EXPECT_EQ(second, "无法打开串口 " + port + ": Device or resource busy (os error 16)");
}

}  // namespace
}  // namespace dz::serial_ota

namespace dz::serial_ota {
namespace {

// At 1,000,000 bytes per second, 70000 bytes need at least 0.07 seconds. Only this lower bound is
// checked, because framing, waits and a busy machine can add to the time.
TEST_F(UpgradeFlow, AShapedLineCarriesTheImageNoFasterThanItsRate) {
  auto slow = receiver();
  slow.ota->byte_rate = 1'000'000;
  const std::string port = start({slow});
  auto result = run_serial_ota(nullptr, std::nullopt, port, firmware(70000), timings);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->bytesSent, 70000u);
  EXPECT_GE(result->elapsedSecs, 0.07);
}

}  // namespace
}  // namespace dz::serial_ota
