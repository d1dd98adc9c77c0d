// --headless-ota as a real process of dezizovav-sim: the receiver and its
// transmitters take the image, report the new version, and a failed parallel
// upgrade is rescued one transmitter at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <csignal>

#include <fmt/format.h>

#include "common/sha256.hpp"
#include "process_runner.hpp"
#include "support/firmware/zip_writer.hpp"

namespace dz::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr size_t kImageSize = 30000;

std::string unit_ota(const std::string& flash, int reboot_ms, const std::string& faults = "[]") {
  return fmt::format(R"("ota": {{"image": "fw/ota_upd.bin", "flashFile": "{}", "versionAfter": {{"code": 66051, "name": "V1.2.3"}},
      "ready": {{"delayMs": 5}}, "highSpeed": {{"vanishMs": 60, "eraseMs": 150}}, "rebootMs": {}, "faults": {}}})",
                     flash, reboot_ms, faults);
}

std::string family(const std::string& device_keys, const std::string& tx2_faults = "[]",
                   const std::string& rx_faults = "[]", const std::string& tx1_faults = "[]",
                   const std::string& timing_keys = "") {
  return fmt::format(R"({{"timings": {{"upgradeTimeScale": 0.05, "deviceChoiceMs": 5000, "attemptPauseMs": 50{}}},
    "devices": [{{"role": "rx", {}
      "self": {{"version": {{"code": 65792, "name": "V1.1.0"}}, {}}},
      "slots": [{{"paired": true, "audioReady": true, "dataReady": true,
                 "tx": {{"online": true, "version": {{"name": "V1.1.0"}}, {}}}}},
                {{"paired": true, "audioReady": true, "dataReady": true,
                 "tx": {{"online": true, "version": {{"name": "V1.1.0"}}, {}}}}}]}}]}})",
                     timing_keys, device_keys, unit_ota("flash-rx.bin", 150, rx_faults), unit_ota("flash-tx1.bin", 20, tx1_faults),
                     unit_ota("flash-tx2.bin", 20, tx2_faults));
}

class HeadlessOta : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own per run: other checkouts may run the same test at
    // the same time, and a fixed name would let them clear each other's log.
    if (!dir.empty()) fs::remove_all(dir);
    // A parameterised test's name holds a '/'.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    std::string pattern = (fs::path(::testing::TempDir()) / ("dz_headless_ota_" + name + "_XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    fs::create_directories(dir / "fw");
    image.resize(kImageSize);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 13 + 1) & 0xFF);
    image.replace(0, 4, "AOTA");
    std::ofstream(dir / "fw" / "ota_upd.bin", std::ios::binary) << image;
    std::ofstream(dir / "fw" / "fw_ver.txt") << "version_name=V1.2.3\n";
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  ProcessResult run(const std::string& scenario, Lines args, std::string firmware_file = {},
                    ProcessOptions options = {}) {
    std::ofstream(dir / "scenario.json") << scenario;
    options.env.push_back("DEZIZOVAV_SIM_SCENARIO=" + (dir / "scenario.json").string());
    options.env.push_back("LOCALAPPDATA=" + (dir / "data").string());
    options.bound = std::chrono::seconds(120);
    if (firmware_file.empty()) firmware_file = firmware();
    args.insert(args.begin(), {"--headless-ota", "--firmware", firmware_file});
    auto result = run_process(DZ_SIM_EXECUTABLE, args, options);
    EXPECT_FALSE(result.killed);
    return result;
  }

  std::string firmware() const { return (dir / "fw" / "ota_upd.bin").string(); }

  // The flash file holds the image, then zeros only.
  ::testing::AssertionResult flash_is_image(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    std::string flash((std::istreambuf_iterator<char>(in)), {});
    if (flash.size() < image.size() || flash.compare(0, image.size(), image) != 0)
      return ::testing::AssertionFailure() << name << " does not start with the image (" << flash.size() << " bytes)";
    if (flash.find_first_not_of('\0', image.size()) != std::string::npos)
      return ::testing::AssertionFailure() << name << " has data after the image";
    return ::testing::AssertionSuccess();
  }

  std::string log_text() const {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(dir / "data")) {
      if (e.path().extension() == ".log") {
        std::ifstream in(e.path());
        all.append(std::istreambuf_iterator<char>(in), {});
      }
    }
    return all;
  }

  // The log's "[ota] " lines, which show where a failed run stopped.
  std::string ota_lines() const {
    std::string lines;
    if (!fs::exists(dir / "data")) return lines;
    std::istringstream in(log_text());
    for (std::string line; std::getline(in, line);) {
      if (line.find("[ota] ") != std::string::npos) lines += line + "\n";
    }
    return lines;
  }

  // Waits (boundedly) until the log shows that the data transfer has begun.
  bool transfer_started() const {
    for (int i = 0; i < 3000; ++i) {
      if (fs::exists(dir / "data") && log_text().find("[ota] legacy ota first chunk:") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  fs::path dir;
  std::string image;
};

// The receiver's scenario with a slow link: each long report takes 30 ms,
// so that the image and the stream's padding take seconds to send.
std::string slow_family() { return family(R"("linkRate": {"longReportUs": 30000},)"); }

TEST_F(HeadlessOta, ReceiverUpgradeIsConfirmed) {
  for (const std::string keys : {"", R"("col03ReportLength": 64,)"}) {
    SetUp();
    auto r = run(family(keys), {});
    EXPECT_EQ(r.exit_code, 0) << keys << r.err << ota_lines();
    EXPECT_EQ(lines_of(r.out), (Lines{"HEADLESS_OTA_DEVICE path=vid_10d6&pid_1234&mi_00&col01 current=V1.1.0",
                                      "HEADLESS_OTA_WRITTEN firmware=" + firmware() + " expected=V1.2.3",
                                      "HEADLESS_OTA_SUCCESS expected=V1.2.3 final=V1.2.3"}))
        << keys;
    EXPECT_TRUE(flash_is_image("flash-rx.bin")) << keys;
    // The data went through the legacy transfer. Its "transfer complete" line
    // is not written when the device ends the transfer early with its finish
    // event (it may, once it holds the whole image), so it is not asked for.
    EXPECT_NE(log_text().find("[ota] legacy ota first chunk:"), std::string::npos);
  }
}

// A package whose manifest.json carries 500,000 members besides its own: the
// manifest is read in about the time of a normal one, and the upgrade runs.
TEST_F(HeadlessOta, PackageWithAWideManifestIsUpgradedAtOnce) {
  const auto image_bytes = zip::testing::bytes_of(image);
  std::string manifest = R"({"target":"rx","payload":"fw/ota_upd.bin","version":"V1.2.3","sha256":")" +
                         sha256_hex(image_bytes) + "\"";
  for (int i = 0; i < 500'000; ++i) manifest += fmt::format(",\"x{}\":{}", i, i);
  manifest += "}";
  const fs::path package = dir / "fw" / "wide.rq52fw";
  const auto archive = zip::testing::write_zip(
      {{.name = "manifest.json", .data = zip::testing::bytes_of(manifest)}, {.name = "fw/ota_upd.bin", .data = image_bytes}});
  std::ofstream(package, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()),
                                                 static_cast<std::streamsize>(archive.size()));
  auto r = run(family(""), {}, package.string());
  EXPECT_EQ(r.exit_code, 0) << r.err << ota_lines();
  EXPECT_EQ(lines_of(r.out), (Lines{"HEADLESS_OTA_DEVICE path=vid_10d6&pid_1234&mi_00&col01 current=V1.1.0",
                                    "HEADLESS_OTA_WRITTEN firmware=" + package.string() + " expected=V1.2.3",
                                    "HEADLESS_OTA_SUCCESS expected=V1.2.3 final=V1.2.3"}));
  EXPECT_TRUE(flash_is_image("flash-rx.bin"));
}

TEST_F(HeadlessOta, StableOptionKeepsTheReceiverAtLowSpeed) {
  auto r = run(family(R"("col03ReportLength": 64,)"), {"--rx-stable-ota"});
  EXPECT_EQ(r.exit_code, 0) << r.err << ota_lines();
  EXPECT_EQ(lines_of(r.out).back(), "HEADLESS_OTA_SUCCESS expected=V1.2.3 final=V1.2.3");
  EXPECT_TRUE(flash_is_image("flash-rx.bin"));
  const std::string log = log_text();
  EXPECT_NE(log.find("[ota] legacy high-speed switch skipped: disabled for first-attempt stability"), std::string::npos);
  EXPECT_NE(log.find("[ota] legacy ota RX stable low-speed enabled: command=vid_10d6&pid_1234&mi_00&col03"),
            std::string::npos);
  EXPECT_NE(log.find("selected_len=63 chunk_len=63"), std::string::npos);
}

TEST_F(HeadlessOta, TransmitterThroughTheReceiver) {
  auto r = run(family(""), {"--target", "tx1"});
  EXPECT_EQ(r.exit_code, 0) << r.err << ota_lines();
  EXPECT_EQ(lines_of(r.out).back(), "HEADLESS_OTA_SUCCESS expected=V1.2.3 final=V1.2.3");
  EXPECT_TRUE(flash_is_image("flash-tx1.bin"));
  EXPECT_FALSE(fs::exists(dir / "flash-rx.bin"));
}

TEST_F(HeadlessOta, ParallelFailureIsRescuedOneByOne) {
  auto r = run(family("", R"([{"phase": "finish", "kind": "deviceError", "times": 1}])"),
               {"--target", "tx1", "--parallel", "--target-map", "tx1,tx2"});
  EXPECT_EQ(r.exit_code, 0) << r.err << ota_lines();
  const Lines lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 10u) << r.out;
  EXPECT_EQ(lines[1],
            "HEADLESS_OTA_PARALLEL_FALLBACK reason=finish_failed: parallel target map incomplete requested=0x03 "
            "success=0x01 fail=0x02");
  EXPECT_EQ(lines[4], "HEADLESS_OTA_RESCUE_WRITTEN target=TX1 expected=V1.2.3");
  EXPECT_EQ(lines[7], "HEADLESS_OTA_RESCUE_WRITTEN target=TX2 expected=V1.2.3");
  EXPECT_EQ(lines[9], "HEADLESS_OTA_SUCCESS expected=V1.2.3 final=TX1=V1.2.3,TX2=V1.2.3");
  EXPECT_TRUE(flash_is_image("flash-tx2.bin"));
}

TEST_F(HeadlessOta, MapWithoutTransmittersTakesNoFallback) {
  auto r = run(family(""), {"--parallel", "--target-map", "0x10"});
  EXPECT_EQ(r.exit_code, 1);
  // The legacy search refuses the map; the receiver takes the enter-upgrade
  // command, which never ends in success.
  EXPECT_TRUE(r.err.starts_with("HEADLESS_FAIL RQ52 protocol entered upgrade mode but no payload transfer path is "
                                "implemented for target rx."))
      << r.err;
  EXPECT_EQ(r.out.find("HEADLESS_OTA_WRITTEN"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("HEADLESS_OTA_PARALLEL_FALLBACK"), std::string::npos) << r.out;
}

TEST_F(HeadlessOta, DeviceVerdictEndsTheRun) {
  // The devices expect the good image; the file given is another.
  std::ofstream(dir / "fw" / "device.bin", std::ios::binary) << image;
  auto scenario = family("");
  for (size_t at = scenario.find("fw/ota_upd.bin"); at != std::string::npos; at = scenario.find("fw/ota_upd.bin"))
    scenario.replace(at, 14, "fw/device.bin");
  std::string bad = image;
  bad[500] = static_cast<char>(bad[500] ^ 0x55);
  std::ofstream(dir / "fw" / "ota_upd.bin", std::ios::binary | std::ios::trunc) << bad;
  auto r = run(scenario, {});
  EXPECT_EQ(r.exit_code, 1);
  // The device's verdict ends the run. On a busy machine the first attempt can
  // meet the receiver while it re-enumerates and be retried; the verdict then
  // leads the combined text ("…; first failure: …").
  EXPECT_TRUE(r.err.starts_with("HEADLESS_FAIL finish_failed: device firmware verification failed or target mismatch"))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("target mismatch\n") || r.err.find("; first failure: ") != std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "flash-rx.bin"));
}

// Naming transmitters in a map means them: without a transmitter --target the
// run ends before any device is opened, and no receiver image is written.
TEST_F(HeadlessOta, TargetMapWithoutATransmitterTargetOpensNoDevice) {
  const std::string text =
      "--target-map needs --target tx1, tx2, tx3 or tx4 (the transmitter to upgrade through the receiver first)";
  const fs::path trace = dir / "trace.txt";
  for (const Lines& args : {Lines{"--target-map", "tx1,tx2", "--parallel"}, Lines{"--target-map", "tx1,tx2"},
                            Lines{"--target", "rx", "--target-map", "0x03", "--parallel"}}) {
    ProcessOptions options;
    options.env.push_back("DEZIZOVAV_SIM_TRACE=" + trace.string());
    auto r = run(family(""), args, {}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "HEADLESS_FAIL " + text + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(trace)) << "the devices were enumerated";
  EXPECT_FALSE(fs::exists(dir / "flash-rx.bin"));
}

TEST_F(HeadlessOta, ShortPathIsTheReceiversPath) {
  auto r = run(family(""), {"--device-path", "vid_10d6&pid_1234&mi_00&col01"});
  EXPECT_EQ(r.exit_code, 0) << r.err << ota_lines();
  EXPECT_EQ(lines_of(r.out), (Lines{"HEADLESS_OTA_DEVICE path=vid_10d6&pid_1234&mi_00&col01 current=V1.1.0",
                                    "HEADLESS_OTA_WRITTEN firmware=" + firmware() + " expected=V1.2.3",
                                    "HEADLESS_OTA_SUCCESS expected=V1.2.3 final=V1.2.3"}));
  EXPECT_TRUE(flash_is_image("flash-rx.bin"));
}

// A run whose first line cannot be written stops there: nothing is written
// to the device whose record would be lost.
TEST_F(HeadlessOta, UnwritableResultsStopBeforeTheWrite) {
  ProcessOptions full;
  full.stdout_on_full_device = true;
  auto r = run(family(""), {}, {}, full);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "HEADLESS_FAIL results could not be written to standard output: No space left on device (os "
                   "error 28)\n");
  EXPECT_FALSE(fs::exists(dir / "flash-rx.bin"));
}

// A first SIGINT during the write is noted and the write goes on to the
// device's verdict, after which the mode stops as that verdict says.
TEST_F(HeadlessOta, FirstInterruptLetsTheWriteReachItsVerdict) {
  ProcessOptions options;
  options.while_running = [this](pid_t pid) {
    if (transfer_started()) ::kill(pid, SIGINT);
  };
  auto r = run(slow_family(), {}, {}, options);
  EXPECT_EQ(r.exit_code, 0) << r.err << ota_lines();
  EXPECT_EQ(lines_of(r.out), (Lines{"HEADLESS_OTA_DEVICE path=vid_10d6&pid_1234&mi_00&col01 current=V1.1.0",
                                    "HEADLESS_OTA_WRITTEN firmware=" + firmware() + " expected=V1.2.3"}));
  const Lines err = lines_of(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_TRUE(err[0].starts_with("dezizovav: the firmware write to RX goes on to the device's verdict (at most about "))
      << err[0];
  EXPECT_TRUE(err[0].ends_with("); a second Ctrl-C stops at once and leaves RX mid-upgrade")) << err[0];
  EXPECT_EQ(err[1], "dezizovav: stopped after the device's verdict, as a signal asked; the new version was not "
                    "confirmed");
  EXPECT_TRUE(flash_is_image("flash-rx.bin"));
}

// A second one ends the mode at once, naming the target left mid-upgrade.
TEST_F(HeadlessOta, SecondInterruptStopsAtOnceAndSaysHowToRecover) {
  ProcessOptions options;
  options.while_running = [this](pid_t pid) {
    if (!transfer_started()) return;
    ::kill(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, SIGINT);
  };
  auto r = run(slow_family(), {}, {}, options);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(lines_of(r.out), Lines{"HEADLESS_OTA_DEVICE path=vid_10d6&pid_1234&mi_00&col01 current=V1.1.0"});
  const Lines err = lines_of(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_TRUE(err[0].starts_with("dezizovav: the firmware write to RX goes on")) << err[0];
  EXPECT_EQ(err[1], "HEADLESS_FAIL upgrade stopped by a second signal: RX left mid-upgrade; run the same "
                    "--headless-ota command again to write it whole");
  EXPECT_FALSE(fs::exists(dir / "flash-rx.bin"));
}

// Every fault at every phase of a write to the receiver (through its
// high-speed switch) or to TX1 through it, the device coming back 300 ms
// after a drop: the run may fail, but an exit code 0 always means the flash
// holds the image and the new version was read back. A device that never
// comes back is given up after 5 s, not the scaled 12 s.
struct FaultCell {
  std::string unit;   // "rx" or "tx1"
  std::string phase;  // the device's phase the fault hits
};

void PrintTo(const FaultCell& c, std::ostream* os) { *os << c.unit << " " << c.phase; }

class HeadlessOtaFaults : public HeadlessOta, public ::testing::WithParamInterface<FaultCell> {};

TEST_P(HeadlessOtaFaults, NoFaultEndsInAFalseSuccess) {
  const auto& [unit, phase] = GetParam();
  for (const std::string kind : {"silence", "deviceError", "wrongAck", "drop", "vanish"}) {
    SetUp();
    const std::string fault = fmt::format(R"([{{"phase": "{}", "kind": "{}", "reappearMs": 300}}])", phase, kind);
    const std::string waits = R"(, "confirmMs": 5000, "versionSearchMs": 2000)";
    auto r = unit == "rx" ? run(family("", "[]", fault, "[]", waits), {})
                          : run(family("", "[]", "[]", fault, waits), {"--target", "tx1"});
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << kind << " exit " << r.exit_code << "\n" << r.err;
    if (r.exit_code != 0) continue;
    EXPECT_TRUE(flash_is_image("flash-" + unit + ".bin")) << kind;
    const Lines out = lines_of(r.out);
    EXPECT_TRUE(!out.empty() && out.back() == "HEADLESS_OTA_SUCCESS expected=V1.2.3 final=V1.2.3") << kind << "\n" << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, HeadlessOtaFaults,
                         ::testing::Values(FaultCell{"rx", "switch"}, FaultCell{"rx", "ready"}, FaultCell{"rx", "data"},
                                           FaultCell{"rx", "finish"}, FaultCell{"rx", "reboot"},
                                           FaultCell{"tx1", "ready"}, FaultCell{"tx1", "data"},
                                           FaultCell{"tx1", "finish"}, FaultCell{"tx1", "reboot"}),
                         [](const auto& info) { return info.param.unit + "_" + info.param.phase; });

}  // namespace
}  // namespace dz::testing
