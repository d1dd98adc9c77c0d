// A device job whose wait ran out keeps its path until it ends: the modes
// that go on after such a read (the tree and the upgrade after a version
// read, the info mode after a tree read) must meet the device, not the
// in-flight guard's busy text. Real processes of dezizovav-sim with the
// device service's real waits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>

#include "common/json.hpp"
#include "headless_checks.hpp"
#include "process_runner.hpp"
#include "support/scratch/scratch_dir.hpp"

namespace dz::testing {
namespace {

namespace fs = std::filesystem;

const std::string kVersionTimeout = "读取设备版本超时，设备可能正忙，请重新连接后重试";

// A receiver with TX1 online, TX2 paired but offline and the charge case;
// `faults` go on the receiver, `self_ota` into its own unit.
Json family(const Json& faults, const std::string& self_ota = "") {
  Json scenario = Json::parse(fmt::format(R"({{
    "timings": {{"deviceChoiceMs": 5000, "attemptPauseMs": 50, "upgradeTimeScale": 0.05}},
    "devices": [{{"role": "rx",
      "self": {{"battery": 90, "version": {{"code": 65792, "name": "V1.1.0"}} {}}},
      "slots": [{{"paired": true, "audioReady": true, "dataReady": true,
                 "tx": {{"online": true, "battery": 50, "charging": 1, "version": {{"name": "TX1 V2.0.2"}}}}}},
                {{"paired": true, "tx": {{"online": false}}}}],
      "chargeCase": {{"battery": 0}}}}]}})",
                                          self_ota));
  scenario["devices"][0]["faults"] = faults;
  return scenario;
}

// Every frame collection of the receiver leaves these commands unanswered
// (`times` of them when given, else always).
Json silent_on(std::vector<int> commands, std::optional<int> times = std::nullopt) {
  Json faults = Json::array();
  for (int collection : {1, 3, 4}) {
    Json f = {{"collection", collection}, {"commands", commands}, {"silent", true}};
    if (times) f["times"] = *times;
    faults.push_back(f);
  }
  return faults;
}

class HeadlessAfterTimeOut : public ::testing::Test {
 protected:
  fs::path dir = scratch::fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());

  ProcessResult run(const Json& scenario, const Lines& args) {
    std::ofstream(dir / "scenario.json") << scenario.dump();
    ProcessOptions options;
    options.env.push_back("DEZIZOVAV_SIM_SCENARIO=" + (dir / "scenario.json").string());
    options.env.push_back("LOCALAPPDATA=" + (dir / "data").string());
    options.bound = std::chrono::seconds(120);
    auto result = run_process(DZ_SIM_EXECUTABLE, args, options);
    EXPECT_FALSE(result.killed);
    return result;
  }
};

// The receiver never answers its version read on any collection: the read
// times out while it goes on through every candidate and the compatibility
// probe; the tree is read after it all the same.
TEST_F(HeadlessAfterTimeOut, TreeFollowsAVersionReadThatTimedOut) {
  auto r = run(family(silent_on({2})), {"--headless-tree", "--device-path", receiver_path(3)});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      lines_of(r.out),
      lines_then("HEADLESS_TREE_DEVICE path=" + kRx03 + " current=unknown (" + kVersionTimeout + ")", kFamilyTreeLines));
}

// The tree read of the online check times out (the receiver leaves the tree
// and status requests unanswered); the check passes and the transmitter's
// version is read next on the same path.
TEST_F(HeadlessAfterTimeOut, InfoFollowsATreeReadThatTimedOut) {
  auto r = run(family(silent_on({3, 4})), {"--headless-info", "--target", "tx1", "--device-path", receiver_path(3)});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines_of(r.out), (Lines{"HEADLESS_INFO path=" + kRx03 +
                                    " target=2 version=TX1 V2.0.2 code=None name=Some(\"TX1 V2.0.2\") source=rq52 "
                                    "capabilities=none"}));
}

// The receiver is busy for the first version read (each collection leaves
// one request unanswered) and answers afterwards: the upgrade runs after the
// device line shows the time-out, also when it reads the version itself for
// its version gate (--no-force), and the new version is confirmed.
TEST_F(HeadlessAfterTimeOut, UpgradeFollowsAVersionReadThatTimedOut) {
  fs::create_directories(dir / "fw");
  std::string image(30000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 13 + 1) & 0xFF);
  image.replace(0, 4, "AOTA");
  std::ofstream(dir / "fw" / "ota_upd.bin", std::ios::binary) << image;
  std::ofstream(dir / "fw" / "fw_ver.txt") << "version_name=V1.2.3\n";
  const std::string firmware = (dir / "fw" / "ota_upd.bin").string();
  const std::string ota = R"(, "ota": {"image": "fw/ota_upd.bin", "flashFile": "flash-rx.bin",
      "versionAfter": {"code": 66051, "name": "V1.2.3"}, "ready": {"delayMs": 5},
      "highSpeed": {"vanishMs": 60, "eraseMs": 150}, "rebootMs": 150})";

  for (const Lines& extra : {Lines{"--no-force"}, Lines{}}) {
    const std::string label = extra.empty() ? "force" : extra[0];
    fs::remove(dir / "flash-rx.bin");
    Lines args{"--headless-ota", "--firmware", firmware, "--device-path", receiver_path(3)};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = run(family(silent_on({2}, 1), ota), args);
    EXPECT_EQ(r.exit_code, 0) << label << ": " << r.err;
    EXPECT_EQ(lines_of(r.out), (Lines{"HEADLESS_OTA_DEVICE path=" + kRx03 + " current=unknown (" + kVersionTimeout + ")",
                                      "HEADLESS_OTA_WRITTEN firmware=" + firmware + " expected=V1.2.3",
                                      "HEADLESS_OTA_SUCCESS expected=V1.2.3 final=V1.2.3"}))
        << label;
    std::ifstream flash(dir / "flash-rx.bin", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(flash)), {});
    EXPECT_EQ(written.compare(0, image.size(), image), 0) << label << ": " << written.size() << " bytes";
  }
}

}  // namespace
}  // namespace dz::testing
