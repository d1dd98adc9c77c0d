// The serial modes as real processes of dezizovav-sim, against simulated
// consoles on pseudo-terminals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/json.hpp"
#include "process_runner.hpp"

namespace dz::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// An OTA image of `length` bytes inside a container, with the container word
// at byte 8 and an optional board tag in its first 64 KiB.
Bytes container_with_image(uint32_t length, const std::string& board = "") {
  Bytes image(length);
  for (uint32_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
  const Bytes head{'A', 'O', 'T', 'A', 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x04};
  std::copy(head.begin(), head.end(), image.begin());
  for (int i = 0; i < 4; ++i) image[20 + i] = static_cast<uint8_t>(length >> (8 * i));
  if (!board.empty()) {
    const std::string tag = "<board_name> " + board + " </board_name>";
    std::copy(tag.begin(), tag.end(), image.begin() + 64);
  }
  Bytes file{'A', 'C', 'T', 'T', 'E', 'S', 'T', '0'};
  file.resize(512, 0xEE);
  file.insert(file.end(), image.begin(), image.end());
  file.resize(file.size() + 100, 0x11);
  return file;
}

Bytes image_of(const Bytes& container, uint32_t length) {
  return Bytes(container.begin() + 512, container.begin() + 512 + length);
}

class SerialModes : public ::testing::Test {
 protected:
  fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "dz_serial_modes_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return fs::path(pattern);
  }();
  ~SerialModes() override {
    std::error_code ec;  // the consoles' links may vanish meanwhile
    for (int i = 0; i < 5 && fs::exists(dir); ++i) fs::remove_all(dir, ec);
  }

  ProcessResult run(const std::string& scenario, const Lines& args) {
    const auto file = dir / "scenario.json";
    std::ofstream(file) << scenario;
    ProcessOptions options;
    options.env.push_back("DEZIZOVAV_SIM_SCENARIO=" + file.string());
    options.env.push_back("LOCALAPPDATA=" + (dir / "data").string());
    options.bound = std::chrono::seconds(120);
    auto result = run_process(DZ_SIM_EXECUTABLE, args, options);
    EXPECT_FALSE(result.killed);
    return result;
  }
  std::string port(const char* name) const { return (dir / name).string(); }
  void write_firmware(const Bytes& bytes) {
    std::ofstream(dir / "fw.fw", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
  }
  Bytes read_flash() {
    std::ifstream in(dir / "flash.bin", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
};

const char* kRxConsole = R"({"port": "ttyRX", "type": "usb", "vid": 2748, "pid": 239, "product": "RQ52 RX",
    "log": "vsync 60\r\n", "logIntervalMs": 40,
    "fwver": {"name": "2.1.0", "board": "rx_lrq52_main", "sn": "ab12cd"},
    "ota": {"requestSize": 16384, "newVersion": "2.2.0", "install": "markers", "flashFile": "flash.bin"}})";

std::string scenario(const std::string& consoles, double scale = 0.05) {
  return R"({"timings": {"serialTimeScale": )" + std::to_string(scale) + R"(}, "serial": [)" + consoles + "]}";
}

TEST_F(SerialModes, ScanLabelsEveryConsoleAtOnce) {
  const std::string consoles = std::string(kRxConsole) + R"(,
    {"port": "ttyTX", "type": "usb", "vid": 4292, "pid": 60000, "fwver": {"name": "1.0.3", "board": "tx_dvb"}},
    {"port": "ttyEVB", "type": "pci", "fwver": {"name": "0.9", "board": "evb", "sn": "unknown"}},
    {"port": "ttyOLD", "type": "bluetooth", "log": "lv_timer\r\n", "logIntervalMs": 20},
    {"port": "ttyQUIET", "type": "other", "silent": true},
    {"port": "ttyBLANK", "type": "usb", "vid": 16, "pid": 1, "product": "", "fwver": {"name": "3", "board": "b", "sn": "7"}})";
  const auto start = std::chrono::steady_clock::now();
  auto r = run(scenario(consoles, 0.25), {"--headless-serial-scan", "extra", "words"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lines_of(r.out),
            (Lines{"SERIAL_SCAN port=" + port("ttyRX") + " console=true label=RX 2.1.0 #12CD version=2.1.0 sn=ab12cd system=RQ52 RX",
                   "SERIAL_SCAN port=" + port("ttyTX") + " console=true label=TX 1.0.3 version=1.0.3 sn= system=USB 10c4:ea60",
                   "SERIAL_SCAN port=" + port("ttyEVB") + " console=true label=设备 0.9 version=0.9 sn=unknown system=PCI",
                   "SERIAL_SCAN port=" + port("ttyOLD") + " console=true label=RX（旧固件，版本未知） version=- sn=- system=Bluetooth",
                   "SERIAL_SCAN port=" + port("ttyQUIET") + " console=false label=- version=- sn=- system=Serial",
                   "SERIAL_SCAN port=" + port("ttyBLANK") + " console=true label=设备 3 #7 version=3 sn=7 system=USB 0010:0001"}));
  // Six probes of 0.7 s each, run side by side (one after another would take 4.2 s).
  EXPECT_LT(took, std::chrono::milliseconds(3500));
  // The consoles' links are gone with the process.
  for (int i = 0; i < 100 && fs::is_symlink(dir / "ttyRX"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::is_symlink(dir / "ttyRX"));
}

TEST_F(SerialModes, ScanAndDetectWithoutPorts) {
  auto scan = run(R"({})", {"--headless-serial-scan"});
  EXPECT_EQ(scan.exit_code, 0);
  EXPECT_EQ(scan.out, "SERIAL_SCAN none\n");
  auto detect = run(R"({})", {"--headless-serial-detect"});
  EXPECT_EQ(detect.exit_code, 1);
  EXPECT_EQ(detect.err, "HEADLESS_FAIL 没有可用串口\n");
}

TEST_F(SerialModes, DetectFindsTheReceiverAmongOtherConsoles) {
  const std::string tx = R"({"port": "ttyTX", "fwver": {"name": "1.0", "board": "tx_dvb"}, "log": "tx idle\r\n", "logIntervalMs": 20})";
  auto found = run(scenario(tx + "," + kRxConsole), {"--headless-serial-detect"});
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(found.out, "SERIAL_RX_PORT " + port("ttyRX") + "\n");
  auto none = run(scenario(tx + R"(, {"port": "ttyQ", "silent": true})"), {"--headless-serial-detect"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "HEADLESS_FAIL 在 2 个串口中未识别到可升级的设备串口（需 3M 波特率调试口）\n");
}

TEST_F(SerialModes, OtaDetectsThePortWritesTheImageAndReportsTheResult) {
  const uint32_t length = 70000;
  const Bytes firmware = container_with_image(length);
  write_firmware(firmware);
  const std::string fw = (dir / "fw.fw").string();
  auto detected = run(scenario(kRxConsole), {"--headless-serial-ota", "--firmware", fw});
  ASSERT_EQ(detected.exit_code, 0) << detected.err;
  const Lines lines = lines_of(detected.out);
  ASSERT_EQ(lines.size(), 2u) << detected.out;
  EXPECT_EQ(lines[0], "SERIAL_RX_PORT " + port("ttyRX"));
  const std::string ok = "SERIAL_OTA_OK port=" + port("ttyRX") + " bytes=70000 elapsed=";
  EXPECT_TRUE(lines[1].starts_with(ok)) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" boot_confirmed=true installed_version=2.2.0 sn=ab12cd")) << lines[1];
  EXPECT_EQ(read_flash(), image_of(firmware, length));

  // Given the port: no detection line; the version line of the new firmware.
  std::string versioned = kRxConsole;
  versioned.replace(versioned.find("\"markers\""), 9, "\"versionLine\"");
  fs::remove(dir / "flash.bin");
  auto given = run(scenario(versioned), {"--headless-serial-ota", "--port", port("ttyRX"), "--firmware", fw});
  ASSERT_EQ(given.exit_code, 0) << given.err;
  ASSERT_EQ(lines_of(given.out).size(), 1u) << given.out;
  EXPECT_TRUE(lines_of(given.out)[0].ends_with(" boot_confirmed=true installed_version=2.2.0 sn=unknown")) << given.out;
  EXPECT_EQ(read_flash(), image_of(firmware, length));
}

TEST_F(SerialModes, OtaOptionErrorsComeBeforeAnyPort) {
  auto no_firmware = run(scenario(kRxConsole), {"--headless-serial-ota", "--port", port("ttyRX")});
  EXPECT_EQ(no_firmware.err, "HEADLESS_FAIL --firmware is required\n");
  auto trailing = run(scenario(kRxConsole), {"--headless-serial-ota", "--firmware"});
  EXPECT_EQ(trailing.err, "HEADLESS_FAIL --firmware is required\n");
  auto unknown = run(scenario(kRxConsole), {"--headless-serial-ota", "--device-path", "x", "--firmware", "f"});
  EXPECT_EQ(unknown.err, "HEADLESS_FAIL unknown argument: --device-path\n");
  EXPECT_EQ(unknown.out, "");
  // A port name that is not a terminal is refused, and the file is left as it was.
  write_firmware(container_with_image(2048));
  std::ofstream(dir / "plain.txt") << "keep";
  auto not_tty = run(scenario(kRxConsole), {"--headless-serial-ota", "--port", (dir / "plain.txt").string(),
                                            "--firmware", (dir / "fw.fw").string()});
  EXPECT_EQ(not_tty.err, "HEADLESS_FAIL 无法打开串口 " + (dir / "plain.txt").string() +
                             ": Inappropriate ioctl for device (os error 25)\n");
  std::ifstream kept(dir / "plain.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

// Each fault of the console, and what the upgrade ends with.
TEST_F(SerialModes, OtaFaultsEndWithTheirTexts) {
  write_firmware(container_with_image(70000, "rx_lrq52_main"));
  const std::string fw = (dir / "fw.fw").string();
  struct Case {
    const char* fault;
    std::string text;  // the failure text, or its beginning when it quotes console output
    bool prefix = false;
    double scale = 0.05;
  };
  const std::vector<Case> cases{
      {"noOtaReady", "串口 OTA 触发失败（设备未响应 dbg console_ota）: 等待设备响应超时；最后输出: ", true},
      {"backendFail", "串口 OTA 后端启动失败: ", true},
      {"noPreambleOk", "串口升级链路握手失败（preamble 无应答）"},
      {"noBaudOk", "串口升级波特率确认失败"},
      {"engineFail", "串口 OTA 引擎初始化失败: OK", true},
      {"shortReplies", "命令 0x01 在 3 次尝试后无响应: 等待服务帧超时"},
      {"wrongSeq", "序列号不匹配: tx=1 rx=3"},
      {"disconnect", "串口写入失败: Input/output error (os error 5)"},
      {"overrun", "设备请求超出固件范围 offset=0x11166 len=11"},
      {"wrapRequest", "设备请求超出固件范围 offset=0x10 len=4294967288"},
      {"sessionEnd", "设备报告升级会话已结束"},
      {"unknownCommand", "设备返回未知命令 0x55"},
      // The verdict's only good copy comes after the resend, when the device has rebooted.
      {"badCrc", "命令 0x04 在 7 次尝试后无响应: 等待服务帧超时", false, 0.02},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string console = kRxConsole;
    console.replace(console.find("\"install\""), 0, std::string("\"faults\": [\"") + c.fault + "\"], ");
    auto r = run(scenario(console, c.scale), {"--headless-serial-ota", "--port", port("ttyRX"), "--firmware", fw});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const std::string line = "HEADLESS_FAIL " + c.text;
    if (c.prefix) EXPECT_TRUE(r.err.starts_with(line)) << r.err;
    else EXPECT_EQ(r.err, line + "\n");
  }
  for (const char* fault : {"garbage", "staleReack"}) {
    SCOPED_TRACE(fault);
    std::string console = kRxConsole;
    console.replace(console.find("\"install\""), 0, std::string("\"faults\": [\"") + fault + "\"], ");
    auto r = run(scenario(console), {"--headless-serial-ota", "--port", port("ttyRX"), "--firmware", fw});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

TEST_F(SerialModes, OtaRejectsAnImageForAnotherBoard) {
  write_firmware(container_with_image(4096, "tx_dvb_v2"));
  auto r = run(scenario(kRxConsole), {"--headless-serial-ota", "--port", port("ttyRX"), "--firmware", (dir / "fw.fw").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "HEADLESS_FAIL 设备拒绝该固件（valid=0）（所选固件 board: tx_dvb_v2）。通常是固件与设备型号不匹配，"
                   "请确认所选 .fw 与串口连接的设备一致。\n");
}

}  // namespace
}  // namespace dz::testing
