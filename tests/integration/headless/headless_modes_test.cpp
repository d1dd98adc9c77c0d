// The headless modes as real processes of dezizovav-sim: result lines on
// standard output, the failure line on standard error, and exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/json.hpp"
#include "headless_checks.hpp"
#include "process_runner.hpp"
#include "sim/device_model.hpp"
#include "support/scratch/scratch_dir.hpp"

namespace dz::testing {
namespace {

namespace fs = std::filesystem;

// A receiver with TX1 online, TX2 paired but offline, and the charge case.
const char* kFamily = R"({
  "timings": {"deviceChoiceMs": 3000, "attemptPauseMs": 50},
  "devices": [{"role": "rx",
    "self": {"battery": 90, "version": {"code": 65794, "name": "RX V1.0.2", "sn": "RXSN1", "capabilities": 640},
             "settings": {"gain": [3], "muted": [0], "rxMonitorGain": [1, 254], "timecode": [1, 0, 2, 25, 0]}},
    "slots": [{"paired": true, "audioReady": true, "dataReady": true, "accessCode": 305419896,
               "tx": {"online": true, "battery": 50, "charging": 1,
                      "version": {"code": 131074, "name": "TX1 V2.0.2", "capabilities": 128},
                      "settings": {"gain": [250]}}},
              {"paired": true, "tx": {"online": false}}],
    "chargeCase": {"battery": 0}}]})";

// Without devices the device choice runs its whole time; that time must hold
// the first scan of a freshly started process on a loaded two-core machine
// (300 ms did not), or its time-out text stands in for the one looked for.
const char* kNoDevices = R"({"timings": {"deviceChoiceMs": 3000, "attemptPauseMs": 50}})";

class HeadlessModes : public ::testing::Test {
 protected:
  fs::path dir = scratch::fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());

  ProcessResult run(const char* scenario, const Lines& args, ProcessOptions options = {}) {
    const auto file = dir / "scenario.json";
    std::ofstream(file) << scenario;
    options.env.push_back("DEZIZOVAV_SIM_SCENARIO=" + file.string());
    options.env.push_back("LOCALAPPDATA=" + (dir / "data").string());
    auto result = run_process(DZ_SIM_EXECUTABLE, args, options);
    EXPECT_FALSE(result.killed);
    return result;
  }
};

void expect_success(const ProcessResult& r, const Lines& lines) {
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines_of(r.out), lines);
}

TEST_F(HeadlessModes, ScanListsEveryInterface) {
  auto r = run(kFamily, {"--headless-scan"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Lines lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  ASSERT_TRUE(lines[0].starts_with("HEADLESS_SCAN_JSON ["));
  const Json list = Json::parse(lines[0].substr(std::string("HEADLESS_SCAN_JSON ").size()));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(to_compact(list), lines[0].substr(19));  // compact, as the page receives it
  Lines keys;
  for (const auto& [key, value] : list[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (Lines{"id", "path", "physicalId", "vid", "pid", "usagePage", "usage", "interfaceNumber", "product",
                         "manufacturer", "serial", "source", "protocolOk", "hello", "protocolVersion", "role"}));
  EXPECT_EQ(list[0]["path"], receiver_path(1));
  const std::string common = " physical=vid_10d6&pid_1234&mi_00#7&2b3c4d5e&0 source=RX USB product=Some(\"RQ52 Wireless RX\") "
                             "serial=Some(\"RX0000000001\")";
  EXPECT_EQ(lines[1], "HEADLESS_SCAN_DEVICE path=" + kRx01 + common +
                          " usage_page=0xff00 usage=0x0001 protocol_ok=true hello=Some(\"RQ52 v3 RX\") role=Some(\"RX\")");
  EXPECT_EQ(lines[2], "HEADLESS_SCAN_DEVICE path=vid_10d6&pid_1234&mi_00&col02" + common +
                          " usage_page=0x000c usage=0x0001 protocol_ok=false hello=None role=None");
  EXPECT_EQ(lines[4], "HEADLESS_SCAN_DEVICE path=vid_10d6&pid_1234&mi_00&col04" + common +
                          " usage_page=0xff82 usage=0x0001 protocol_ok=true hello=Some(\"RQ52 v3 RX\") role=Some(\"RX\")");
}

TEST_F(HeadlessModes, ScanWithoutDevicesAndItsFailures) {
  expect_success(run(kNoDevices, {"--headless-scan"}), {"HEADLESS_SCAN_JSON []"});
  expect_failure(run(kNoDevices, {"--headless-scan", "--device-path", receiver_path(3)}),
                 "unknown argument: --device-path " + receiver_path(3));
  auto broken = run(R"({"library": {"enumerateError": "enumeration refused"}})", {"--headless-scan"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_TRUE(broken.err.starts_with("HEADLESS_FAIL ") && broken.err.find("enumeration refused") != std::string::npos)
      << broken.err;
  EXPECT_EQ(broken.out, "");
}

TEST_F(HeadlessModes, ScenarioFaultsAndHotPlug) {
  const std::string info_line = "HEADLESS_INFO path=" + kRx01 +
                                " target=1 version=RX V1.0.2 code=Some(65794) name=Some(\"RX V1.0.2\") source=rq52 "
                                "capabilities=0x00000280";
  // The receiver is plugged in 600 ms after start: the device choice finds it.
  Json late = Json::parse(kFamily);
  late["devices"][0]["plugAfterMs"] = 600;
  expect_success(run(late.dump().c_str(), {"--headless-info"}), {info_line});

  // Every frame collection sends sixteen stale frames of every kind before
  // each version reply: they are passed over.
  Json stale = Json::parse(kFamily);
  for (int c : {1, 3, 4}) {
    stale["devices"][0]["faults"].push_back(
        {{"collection", c},
         {"commands", {2}},
         {"stale",
          {{"otherTarget", 3}, {"wrongSequence", 3}, {"wrongCommand", 3}, {"notResponse", 3}, {"badCrc", 2},
           {"badMagic", 2}}}});
  }
  expect_success(run(stale.dump().c_str(), {"--headless-info"}), {info_line});

  // Reads that fail on every frame collection: the version read gives up.
  Json unreadable = Json::parse(kFamily);
  unreadable["devices"][0]["faults"] = Json::array({{{"collection", 1}, {"readError", "read refused"}},
                                                    {{"collection", 3}, {"rawReadError", 31}},
                                                    {{"collection", 4}, {"rawReadError", 31}}});
  auto r = run(unreadable.dump().c_str(), {"--headless-info", "--device-path", receiver_path(1)});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "HEADLESS_FAIL 读取设备版本超时，设备可能正忙，请重新连接后重试\n");

  // A hanging long-report write on COL03 and a refused one on COL04: the
  // version read goes on to COL01.
  Json raw = Json::parse(kFamily);
  raw["devices"][0]["faults"] = Json::array({{{"collection", 3}, {"rawWriteHangs", true}},
                                             {{"collection", 4}, {"rawWriteError", 31}}});
  expect_success(run(raw.dump().c_str(), {"--headless-info"}), {info_line});
}

TEST_F(HeadlessModes, TreeOfTheChosenReceiver) {
  expect_success(
      run(kFamily, {"--headless-tree"}),
      lines_then("HEADLESS_TREE_DEVICE path=" + kRx01 + " current=RX V1.0.2", kFamilyTreeLines));
}

TEST_F(HeadlessModes, InfoOfReceiverAndTransmitter) {
  expect_success(run(kFamily, {"--headless-info"}),
                 {"HEADLESS_INFO path=" + kRx01 +
                  " target=1 version=RX V1.0.2 code=Some(65794) name=Some(\"RX V1.0.2\") source=rq52 "
                  "capabilities=0x00000280"});
  expect_success(run(kFamily, {"--headless-info", "--target", "TX1", "--device-path", receiver_path(3)}),
                 {"HEADLESS_INFO path=" + kRx03 +
                  " target=2 version=TX1 V2.0.2 code=Some(131074) name=Some(\"TX1 V2.0.2\") source=rq52 "
                  "capabilities=0x00000080"});
  // A transmitter the tree shows offline is refused before its version is read.
  expect_failure(run(kFamily, {"--headless-info", "--device-path", receiver_path(3), "--target", "tx2"}),
                 "target TX2 is offline; online targets: TX1, BOX");
  expect_failure(run(kFamily, {"--headless-info", "--target", "tx"}), "unsupported target: tx");
}

TEST_F(HeadlessModes, PairInfoAndRfPair) {
  expect_success(
      run(kFamily, {"--headless-pair-info", "--target", "tx2", "--target", "rx"}),
      {R"(HEADLESS_PAIR_INFO_JSON [{"target":2,"name":"TX1","slot":1,"paired":true,"online":true,"audioReady":true,)"
       R"("dataReady":true,"accessCode":"0x12345678"},)"
       R"({"target":3,"name":"TX2","slot":2,"paired":true,"online":false,"audioReady":false,"dataReady":false,"accessCode":null},)"
       R"({"target":4,"name":"TX3","slot":3,"paired":false,"online":false,"audioReady":false,"dataReady":false,"accessCode":null},)"
       R"({"target":5,"name":"TX4","slot":4,"paired":false,"online":false,"audioReady":false,"dataReady":false,"accessCode":null}])",
       "HEADLESS_PAIR_RECORD target=2 name=TX1 slot=1 paired=true online=true audio=true data=true access=0x12345678",
       "HEADLESS_PAIR_RECORD target=3 name=TX2 slot=2 paired=true online=false audio=false data=false access=none",
       "HEADLESS_PAIR_RECORD target=4 name=TX3 slot=3 paired=false online=false audio=false data=false access=none",
       "HEADLESS_PAIR_RECORD target=5 name=TX4 slot=4 paired=false online=false audio=false data=false access=none"});

  expect_success(run(kFamily, {"--headless-rf-pair"}),
                 {"HEADLESS_RF_PAIR_OK path=" + kRx01 + " target=1 action=1 slot=0 clear_first=false"});
  expect_success(run(kFamily, {"--headless-rf-pair", "--action", "STOP", "--slot", "+3", "--clear-first",
                               "--device-path", receiver_path(3)}),
                 {"HEADLESS_RF_PAIR_OK path=" + kRx03 + " target=1 action=2 slot=3 clear_first=true"});
  expect_failure(run(kFamily, {"--headless-rf-pair", "--slot", "-1"}), "invalid digit found in string");
}

TEST_F(HeadlessModes, SettingsReadAndWrite) {
  auto read = run(kFamily, {"--headless-settings"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  const Lines lines = lines_of(read.out);
  ASSERT_EQ(lines.size(), 1u);
  const std::string tag = "HEADLESS_SETTINGS_JSON ";
  ASSERT_TRUE(lines[0].starts_with(tag));
  const Json settings = Json::parse(lines[0].substr(tag.size()));
  EXPECT_EQ(to_compact(settings), lines[0].substr(tag.size()));
  Lines keys;
  for (const auto& [key, value] : settings.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Lines{"target", "supported", "unsupported", "aiMode", "noiseReduction", "gain", "muted", "recording",
                         "autoRecording", "lowCut", "autoGainMode", "pickupPattern", "rec32Bit", "recStereo", "recLoop",
                         "recFileType", "powerButtonMode", "keyLock", "vibration", "indicatorLed", "autoPowerOff",
                         "rxChannelMode", "rxMonitorSource", "rxMonitorGain", "rxGainDb", "cameraSyncPower",
                         "rxAutoPowerOff", "timecodeOutput", "timecodeRunning", "timecodeMode", "timecodeFps"}));
  EXPECT_EQ(settings["target"], 1);
  EXPECT_EQ(settings["gain"], 3);
  EXPECT_EQ(settings["muted"], false);
  EXPECT_EQ(settings["rxMonitorGain"], Json::parse("[1,-2]"));
  EXPECT_EQ(settings["aiMode"], nullptr);

  // A write to a transmitter through the receiver answers the settings read back.
  auto written = run(kFamily, {"--headless-settings", "--target", "tx1", "--set", "gain=1", "--set", "gain=-2"});
  ASSERT_EQ(written.exit_code, 0) << written.err;
  const Lines set_lines = lines_of(written.out);
  ASSERT_EQ(set_lines.size(), 1u);
  const std::string set_tag = "HEADLESS_SETTINGS_SET_JSON ";
  ASSERT_TRUE(set_lines[0].starts_with(set_tag));
  const Json after = Json::parse(set_lines[0].substr(set_tag.size()));
  EXPECT_EQ(after["target"], 2);
  EXPECT_EQ(after["gain"], -2);
  EXPECT_EQ(after["supported"], Json::parse(R"(["gain"])"));

  // Entries are looked at once the device is chosen, and nothing is printed.
  expect_failure(run(kFamily, {"--headless-settings", "--set", "gain"}), "setting must be key=value: gain");
  expect_failure(run(kFamily, {"--headless-settings", "--set", "gain=128"}), "number too large to fit in target type");
  expect_failure(run(kFamily, {"--headless-settings", "--set"}), "--set requires key=value");
}

TEST_F(HeadlessModes, MissingDeviceBadOptionAndDeviceFault) {
  expect_failure(run(kNoDevices, {"--headless-tree"}), "no matching device with readable version");
  // The device is looked for before a bad entry is noticed.
  expect_failure(run(kNoDevices, {"--headless-settings", "--set", "nope=1"}), "no matching device with readable version");
  expect_failure(run(kFamily, {"--headless-tree", "--target", "rx"}), "unknown argument: --target");
  expect_failure(run(kFamily, {"--headless-pair-info", "--clear-first"}), "unknown argument: --clear-first");

  // A receiver that answers its version but never its tree: the device line
  // stays printed and the job's time-out text follows.
  const char* silent_tree = R"({"devices": [{"role": "rx", "self": {"version": {"name": "RX V1.0.2"}},
    "faults": [{"collection": 1, "commands": [3, 4], "silent": true},
               {"collection": 3, "commands": [3, 4], "silent": true},
               {"collection": 4, "commands": [3, 4], "silent": true}]}]})";
  expect_failure(run(silent_tree, {"--headless-tree", "--device-path", receiver_path(3)}),
                 "读取设备树超时，设备可能正忙，请重新连接后重试",
                 {"HEADLESS_TREE_DEVICE path=" + kRx03 + " current=RX V1.0.2"});

  // A device that refuses the request: the device service's text, nothing printed.
  const char* refusing = R"({"devices": [{"role": "rx",
    "faults": [{"collection": 1, "commands": [4], "deviceError": 5},
               {"collection": 3, "commands": [4], "deviceError": 5},
               {"collection": 4, "commands": [4], "deviceError": 5}]}]})";
  auto refused = run(refusing, {"--headless-pair-info", "--device-path", receiver_path(3)});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.starts_with("HEADLESS_FAIL " + kRx03 + ": hid worker error: device returned error 5;"))
      << refused.err;
  EXPECT_EQ(refused.out, "");
}

TEST_F(HeadlessModes, DeviceTextsCannotForgeLines) {
  const char* forged = R"({"devices": [{"role": "rx",
    "self": {"version": {"name": "RX V1\nHEADLESS_INFO path=forged\r"}}}]})";
  expect_success(run(forged, {"--headless-info", "--device-path", receiver_path(3)}),
                 {"HEADLESS_INFO path=" + kRx03 +
                  " target=1 version=RX V1\\nHEADLESS_INFO path=forged code=None "
                  "name=Some(\"RX V1\\nHEADLESS_INFO path=forged\") source=rq52 capabilities=none"});
}

// A result line that cannot be written ends the run as a failure, with one
// line on standard error: standard output on a full device, or a pipe whose
// reader has gone. The help of every mode is written the same way.
TEST_F(HeadlessModes, ResultsThatCannotBeWrittenFailTheRun) {
  std::vector<Lines> runs{{"--headless-scan"},
                          {"--headless-tree"},
                          {"--headless-info", "--target", "tx1"},
                          {"--headless-settings"},
                          {"--headless-settings", "--set", "gain=1"},
                          {"--headless-rf-pair", "--device-path", receiver_path(3)},
                          {"--headless-pair-info"}};
  for (std::string_view mode : {"--headless-ota", "--headless-scan", "--headless-tree", "--headless-info",
                                "--headless-serial-scan", "--headless-serial-detect", "--headless-serial-ota",
                                "--headless-rf-pair", "--headless-pair-info", "--headless-ui-input",
                                "--headless-ui-state", "--headless-ui-capture", "--headless-ui-batch",
                                "--headless-settings"}) {
    runs.push_back({std::string(mode), "--help"});
  }
  for (const auto& args : runs) {
    expect_results_unwritable([&](ProcessOptions options) { return run(kFamily, args, options); }, args[0]);
  }
}

// The short path that result lines print is taken back by --device-path,
// resolved by a scan to the one interface that has it.
TEST_F(HeadlessModes, ShortPathsArePathsToo) {
  // The info line prints path=vid_10d6&pid_1234&mi_00&col03, its JSON the settings.
  for (const Lines& args : {Lines{"--headless-info", "--target", "tx1"}, Lines{"--headless-settings"}}) {
    Lines whole = args, shortened = args;
    whole.insert(whole.end(), {"--device-path", receiver_path(3)});
    shortened.insert(shortened.end(), {"--device-path", kRx03});
    auto by_whole = run(kFamily, whole);
    auto by_short = run(kFamily, shortened);
    EXPECT_EQ(by_whole.exit_code, 0) << by_whole.err;
    EXPECT_EQ(by_short.exit_code, 0) << by_short.err;
    EXPECT_EQ(by_short.out, by_whole.out);
  }
  expect_failure(run(kFamily, {"--headless-info", "--device-path", "vid_ffff&pid_0001&mi_00&col01"}),
                 "--device-path vid_ffff&pid_0001&mi_00&col01: no HID interface has this short path; give a path= "
                 "value that --headless-scan prints, or the whole interface path (\"path\" in HEADLESS_SCAN_JSON)");
  // Two receivers of one kind share their short paths.
  Json twins = Json::parse(kFamily);
  twins["devices"].push_back(twins["devices"][0]);
  twins["devices"][1]["instance"] = "7&99aa11bb&0";
  expect_failure(run(twins.dump().c_str(), {"--headless-tree", "--device-path", kRx01}),
                 "--device-path " + kRx01 + ": 2 HID interfaces have this short path; give the whole interface path "
                 "of the one to use (\"path\" in HEADLESS_SCAN_JSON)");
}

// At a terminal a search for the device says what it waits for and how long;
// without one it stays quiet (the other tests).
TEST_F(HeadlessModes, ADeviceSearchSaysWhatItWaitsForAtATerminal) {
  ProcessOptions terminal;
  terminal.stderr_on_terminal = true;
  for (const auto& [target, awaited] : std::vector<std::pair<std::string, std::string>>{
           {"rx", "a receiver on USB to answer"}, {"tx2", "TX2 to answer through a receiver on USB"}}) {
    auto r = run(kNoDevices, {"--headless-info", "--target", target}, terminal);
    EXPECT_EQ(r.exit_code, 1);
    const Lines err = lines_of(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_TRUE(err[0].starts_with("dezizovav: waiting up to ") && err[0].ends_with(" s more for " + awaited))
        << err[0];
    EXPECT_EQ(err[1], "HEADLESS_FAIL no matching device with readable version");
  }
  // A firmware file that cannot be read is reported before any search.
  const fs::path trace = dir / "trace.txt";
  terminal.env.push_back("DEZIZOVAV_SIM_TRACE=" + trace.string());
  auto ota = run(kNoDevices, {"--headless-ota", "--firmware", "/nonexistent/typo.fw"}, terminal);
  EXPECT_EQ(ota.exit_code, 1);
  EXPECT_EQ(ota.err, "HEADLESS_FAIL 打开或读取固件文件失败：No such file or directory (os error 2)\n");
  EXPECT_FALSE(fs::exists(trace)) << "the devices were enumerated";
}

TEST(ProductExecutable, TakesTheModesAndReportsThem) {
  auto bad = run_process(DZ_PRODUCT_EXECUTABLE, {"--headless-settings", "--target", "rx", "--set"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "HEADLESS_FAIL --set requires key=value\n");
  EXPECT_EQ(bad.out, "");
  auto no_firmware = run_process(DZ_PRODUCT_EXECUTABLE, {"--headless-serial-ota", "--port", "/dev/null"});
  EXPECT_EQ(no_firmware.exit_code, 1);
  EXPECT_EQ(no_firmware.err, "HEADLESS_FAIL --firmware is required\n");
  auto help = run_process(DZ_PRODUCT_EXECUTABLE, {"--headless-ota", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Usage: dezizovav --headless-ota --firmware FILE [--target NAME]")) << help.out;
}

// A path given on the command line that holds a line feed cannot forge a
// line: not on standard error, where a script reading 2>&1 would take a
// forged success line for the real one, nor in the application log (and so
// in the diagnostics export). The product program, on a machine without the
// devices: the firmware's kind and the device's open fail at once.
TEST(ProductExecutable, APathWithALineFeedCannotForgeALine) {
  const fs::path dir = scratch::fresh_dir("forged_lines");
  ProcessOptions options;
  options.env.push_back("LOCALAPPDATA=" + (dir / "data").string());
  const std::string forged = "HEADLESS_OTA_SUCCESS expected=V9 final=V9";
  const std::string firmware = (dir / "fw.bin").string();
  auto ota = run_process(DZ_PRODUCT_EXECUTABLE,
                         {"--headless-ota", "--firmware", firmware + "\n" + forged, "--device-path", "/dev/nothing"},
                         options);
  EXPECT_EQ(ota.exit_code, 1);
  EXPECT_EQ(lines_of(ota.err), Lines{"HEADLESS_FAIL 不支持的固件文件类型：" + firmware + "\\n" + forged +
                                     "。RX/TX 请选择单文件 .fw，BOX 请选择 .ufw。"});
  for (const auto& line : lines_of(ota.out + ota.err)) EXPECT_FALSE(line.starts_with("HEADLESS_OTA_SUCCESS")) << line;

  const std::string device = "/dev/nothing\n[device_tree] ok request_path=forged";
  auto tree = run_process(DZ_PRODUCT_EXECUTABLE, {"--headless-tree", "--device-path", device}, options);
  EXPECT_EQ(tree.exit_code, 1);
  ASSERT_EQ(lines_of(tree.err).size(), 1u) << tree.err;
  EXPECT_TRUE(lines_of(tree.err)[0].starts_with("HEADLESS_FAIL /dev/nothing\\n[device_tree] ok request_path=forged: "));
  ASSERT_EQ(lines_of(tree.out).size(), 1u) << tree.out;
  EXPECT_TRUE(lines_of(tree.out)[0].starts_with("HEADLESS_TREE_DEVICE path=/dev/nothing\\n[device_tree] ok "));

  // The tree's failure is one line of the log, with the path's line feed escaped.
  Lines logged;
  for (const auto& file : fs::directory_iterator(dir / "data" / "DeziZovav" / "logs")) {
    std::ifstream in(file.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto& line : lines_of(text)) logged.push_back(line);
  }
  ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
  EXPECT_TRUE(logged[0].starts_with("\xEF\xBB\xBF[device_tree] failed path=/dev/nothing\\n[device_tree] ok request_path=forged error="))
      << logged[0];
}

}  // namespace
}  // namespace dz::testing
