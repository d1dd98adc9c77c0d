// The serial modes as real processes of dezizovav-sim, against simulated
// consoles on pseudo-terminals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <thread>

#include "common/json.hpp"
#include "headless_checks.hpp"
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
 public:
  fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "dz_serial_modes_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return fs::path(pattern);
  }();
  ~SerialModes() override {
    std::error_code ec;  // the consoles' links may vanish meanwhile
    for (int i = 0; i < 5 && fs::exists(dir); ++i) fs::remove_all(dir, ec);
  }

  ProcessResult run(const std::string& scenario, const Lines& args, const Lines& env = {},
                    ProcessOptions options = {}) {
    const auto file = dir / "scenario.json";
    std::ofstream(file) << scenario;
    options.env.insert(options.env.end(), env.begin(), env.end());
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

// The device asks for 2 KiB at a time: the host's data replies then fit in
// the pseudo-terminal's buffer, which holds 11 to 20 KiB, so a busy machine
// that is slow to run the console's thread cannot stall the host's writes
// past their 30 ms bound (a real line takes bytes at its own pace).
const char* kRxConsole = R"({"port": "ttyRX", "type": "usb", "vid": 2748, "pid": 239, "product": "RQ52 RX",
    "log": "vsync 60\r\n", "logIntervalMs": 40,
    "fwver": {"name": "2.1.0", "board": "rx_lrq52_main", "sn": "ab12cd"},
    "ota": {"requestSize": 2048, "newVersion": "2.2.0", "install": "markers", "flashFile": "flash.bin"}})";

std::string scenario(const std::string& consoles, double scale = 0.05, double handshake_scale = 0) {
  std::string timings = R"("serialTimeScale": )" + std::to_string(scale);
  if (handshake_scale > 0) timings += R"(, "serialHandshakeScale": )" + std::to_string(handshake_scale);
  return R"({"timings": {)" + timings + R"(}, "serial": [)" + consoles + "]}";
}

TEST_F(SerialModes, ScanLabelsEveryConsoleAtOnce) {
  const std::string consoles = std::string(kRxConsole) + R"(,
    {"port": "ttyTX", "type": "usb", "vid": 4292, "pid": 60000, "fwver": {"name": "1.0.3", "board": "tx_dvb"}},
    {"port": "ttyEVB", "type": "pci", "fwver": {"name": "0.9", "board": "evb", "sn": "unknown"}},
    {"port": "ttyOLD", "type": "bluetooth", "log": "lv_timer\r\n", "logIntervalMs": 20},
    {"port": "ttyQUIET", "type": "other", "silent": true},
    {"port": "ttyBLANK", "type": "usb", "vid": 16, "pid": 1, "product": "", "fwver": {"name": "3", "board": "b", "sn": "7"}})";
  const fs::path trace = dir / "trace.txt";
  // The consoles keep their answers back until the scan holds all six, and
  // the probes keep their real 2.8 s window: the check below then does not
  // depend on how soon a busy machine starts the scan's threads.
  std::string gated = scenario(consoles, 1.0);
  gated.insert(1, R"("serialScanGate": true, )");
  auto r = run(gated, {"--headless-serial-scan", "extra", "words"}, {"DEZIZOVAV_SIM_TRACE=" + trace.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lines_of(r.out),
            (Lines{"SERIAL_SCAN port=" + port("ttyRX") + " console=true label=RX 2.1.0 #12CD version=2.1.0 sn=ab12cd system=RQ52 RX",
                   "SERIAL_SCAN port=" + port("ttyTX") + " console=true label=TX 1.0.3 version=1.0.3 sn= system=USB 10c4:ea60",
                   "SERIAL_SCAN port=" + port("ttyEVB") + " console=true label=设备 0.9 version=0.9 sn=unknown system=PCI",
                   "SERIAL_SCAN port=" + port("ttyOLD") + " console=true label=RX（旧固件，版本未知） version=- sn=- system=Bluetooth",
                   "SERIAL_SCAN port=" + port("ttyQUIET") + " console=false label=- version=- sn=- system=Serial",
                   "SERIAL_SCAN port=" + port("ttyBLANK") + " console=true label=设备 3 #7 version=3 sn=7 system=USB 0010:0001"}));
  // The probes run side by side: every console was held before any was let go.
  std::ifstream in(trace);
  Lines held, events;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("serial ")) continue;
    events.push_back(line);
    if (line.starts_with("serial held ") && events.size() == held.size() + 1) held.push_back(line.substr(12));
  }
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (Lines{"ttyBLANK", "ttyEVB", "ttyOLD", "ttyQUIET", "ttyRX", "ttyTX"})) << ::testing::PrintToString(events);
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

TEST_F(SerialModes, ResultsThatCannotBeWrittenFailTheRun) {
  write_firmware(container_with_image(4096));
  const std::string fw = (dir / "fw.fw").string();
  for (const Lines& args : {Lines{"--headless-serial-scan"}, Lines{"--headless-serial-detect"},
                            Lines{"--headless-serial-ota", "--port", port("ttyRX"), "--firmware", fw}}) {
    expect_results_unwritable([&](ProcessOptions options) { return run(scenario(kRxConsole), args, {}, options); },
                              args[0]);
  }
}

// A second signal during the serial transfer ends the mode at once and names
// the device left mid-upgrade; a firmware file that cannot be read is
// reported before any port is looked at.
TEST_F(SerialModes, OtaSecondInterruptStopsAtOnce) {
  write_firmware(container_with_image(1u << 20));
  const fs::path trace = dir / "trace.txt";
  ProcessOptions options;
  options.while_running = [&trace](pid_t pid) {
    // The transfer holds the console from its start.
    for (int i = 0; i < 3000; ++i) {
      std::ifstream in(trace);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      if (text.find("serial held ttyRX") != std::string::npos) {
        ::kill(pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, SIGINT);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  auto r = run(scenario(kRxConsole, 1.0), {"--headless-serial-ota", "--port", port("ttyRX"), "--firmware",
                                            (dir / "fw.fw").string()},
               {"DEZIZOVAV_SIM_TRACE=" + trace.string()}, options);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  const Lines err = lines_of(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_TRUE(err[0].starts_with("dezizovav: the firmware write to the device on " + port("ttyRX") +
                                 " goes on to the device's verdict (at most about "))
      << err[0];
  EXPECT_EQ(err[1], "HEADLESS_FAIL upgrade stopped by a second signal: the device on " + port("ttyRX") +
                        " left mid-upgrade; run the same --headless-serial-ota command again to write it whole");

  auto missing = run(scenario(kRxConsole), {"--headless-serial-ota", "--firmware", (dir / "none.fw").string()});
  EXPECT_EQ(missing.err, "HEADLESS_FAIL 读取固件失败 " + (dir / "none.fw").string() +
                             ": No such file or directory (os error 2)\n");
  EXPECT_EQ(missing.out, "");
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

// A console with its faults (each a kind name, or a JSON object with the
// kind and when it fires) and the size of its data requests.
std::string console_with_faults(const std::string& faults, uint32_t request_size) {
  std::string console = kRxConsole;
  console.replace(console.find("\"install\""), 0, "\"faults\": [" + faults + "], ");
  console.replace(console.find("2048"), 4, std::to_string(request_size));
  return console;
}

struct FaultCase {
  std::string faults;
  std::string text;  // the failure text (or its beginning when `prefix`); empty: the upgrade succeeds
  bool prefix = false;
  bool flashed = false;  // a failure after the device had written the image
};

// `handshake_scale` (when above 0) gives the handshake's answer windows their own scale.
void run_fault_table(SerialModes& t, uint32_t length, uint32_t request_size, const std::vector<FaultCase>& cases,
                     double handshake_scale = 0) {
  const Bytes firmware = container_with_image(length, "rx_lrq52_main");
  t.write_firmware(firmware);
  const std::string fw = (t.dir / "fw.fw").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    std::error_code ec;
    fs::remove(t.dir / "flash.bin", ec);
    auto r = t.run(scenario(console_with_faults(c.faults, request_size), 0.05, handshake_scale),
                   {"--headless-serial-ota", "--port", t.port("ttyRX"), "--firmware", fw});
    if (c.text.empty() || c.flashed) {
      EXPECT_TRUE(t.read_flash() == image_of(firmware, length));
    }
    if (c.text.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const std::string line = "HEADLESS_FAIL " + c.text;
    if (c.prefix) {
      EXPECT_TRUE(r.err.starts_with(line)) << r.err;
    } else {
      EXPECT_EQ(r.err, line + "\n");
    }
  }
}

// Each fault of the console firing every time, and what the upgrade ends
// with. As in the real-size table below, the handshake keeps its real answer
// windows and the device asks for 2 KiB at a time.
TEST_F(SerialModes, OtaFaultsEndWithTheirTexts) {
  run_fault_table(*this, 70000, 2048, {
      {R"("noOtaReady")", "串口 OTA 触发失败（设备未响应 dbg console_ota）: 等待设备响应超时；最后输出: ", true},
      {R"("backendFail")", "串口 OTA 后端启动失败: ", true},
      {R"("noPreambleOk")", "串口升级链路握手失败（preamble 无应答）"},
      {R"("noBaudOk")", "串口升级波特率确认失败"},
      {R"("engineFail")", "串口 OTA 引擎初始化失败: OK", true},
      {R"("shortReplies")", "命令 0x01 在 3 次尝试后无响应: 等待服务帧超时"},
      {R"("badCrc")", "命令 0x01 在 3 次尝试后无响应: 等待服务帧超时"},
      {R"("wrongSeq")", "序列号不匹配: tx=1 rx=3"},
      {R"("disconnect")", "串口写入失败: Input/output error (os error 5)"},
      {R"("overrun")", "设备请求超出固件范围 offset=0x11166 len=11"},
      {R"("wrapRequest")", "设备请求超出固件范围 offset=0x10 len=4294967288"},
      {R"("sessionEnd")", "设备报告升级会话已结束"},
      {R"("unknownCommand")", "设备返回未知命令 0x55"},
  }, 1.0);
  // Noise with start bytes in it, and a stale copy before every request: in
  // a session of a few requests (the header and four pieces here) the host
  // still gets through.
  run_fault_table(*this, 8192, 2048, {
      {R"("garbage")", ""},
      {R"("staleReack")", ""},
  }, 1.0);
}

// A real-size image with faults that fire as often as a real line or device
// has them, in 2 KiB requests (see kRxConsole). The handshake keeps its real
// answer windows: every case here gets through it, and a window of a few
// milliseconds could close on a busy machine before the console's answer
// arrives.
TEST_F(SerialModes, OtaOfARealSizeImageThroughCountedFaults) {
  run_fault_table(*this, 1u << 20, 2048, {
      {R"({"kind": "garbage", "every": 3})", ""},
      {R"({"kind": "badCrc", "every": 10, "times": 3})", ""},
      {R"({"kind": "shortReplies", "every": 10, "times": 3})", ""},
      {R"({"kind": "staleReack", "times": 3})", ""},
      {R"({"kind": "noPreambleOk", "times": 2}, {"kind": "noBaudOk", "times": 2})", ""},
      // Every stale copy starts a chain of re-acks that lasts the session, so
      // one before every request exhausts the data reply's 7 attempts.
      {R"("staleReack")", "命令 0x04 在 7 次尝试后无响应: stale re-ack: tx=", true},
      // The device has verified and flashed the image, but its verdict is
      // lost and it no longer answers while it installs.
      {R"({"kind": "badCrc", "commands": [6]})", "命令 0x04 在 7 次尝试后无响应: 等待服务帧超时", false, true},
      {R"({"kind": "wrongSeq", "every": 30, "times": 1})", "序列号不匹配: tx=30 rx=32"},
      {R"({"kind": "disconnect", "times": 1})", "串口写入失败: Input/output error (os error 5)"},
      {R"("overrun")", "设备请求超出固件范围 offset=0xffff6 len=11"},
  }, 1.0);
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
