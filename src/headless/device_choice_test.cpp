// The device search over scripted scans and version reads.
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "headless/device_choice.hpp"

namespace dz::headless {
namespace {

using namespace std::chrono_literals;

HidDeviceEntry entry(std::string path, std::string source, bool protocol_ok = true) {
  HidDeviceEntry e;
  e.path = std::move(path);
  e.source = std::move(source);
  e.protocol_ok = protocol_ok;
  return e;
}

DeviceVersionInfo version(std::string display) {
  DeviceVersionInfo v;
  v.versionDisplay = std::move(display);
  v.source = "rq52";
  return v;
}

// Scans answer from a script (the last answer repeats); version reads answer
// by "path|target" and are recorded.
struct Script {
  std::deque<DeviceList> scans;
  std::map<std::string, Result<DeviceVersionInfo>> versions;
  std::vector<std::string> reads;
  std::vector<std::chrono::milliseconds> scan_waits;

  DeviceChoiceOps ops() {
    return {[this](std::chrono::milliseconds wait) -> DeviceList {
              scan_waits.push_back(wait);
              DeviceList next = scans.front();
              if (scans.size() > 1) scans.pop_front();
              return next;
            },
            [this](const std::string& path, uint8_t target, std::chrono::milliseconds) -> Result<DeviceVersionInfo> {
              const std::string key = path + "|" + std::to_string(target);
              reads.push_back(key);
              auto it = versions.find(key);
              return it == versions.end() ? Result<DeviceVersionInfo>(Err("no reply")) : it->second;
            }};
  }
};

const DeviceChoiceTimings kFast{18000ms, 1ms, 0ms, 1800ms};

TEST(DeviceChoice, FirstQualifyingEntryWhoseReadSucceedsWins) {
  Script s;
  s.scans = {DeviceList(std::vector{entry("tx", "TX USB"), entry("rx-dead", "RX USB", false), entry("rx1", "RX USB"),
                                    entry("rx2", "RX USB")})};
  s.versions["rx1|1"] = Err("读取设备版本超时，设备可能正忙，请重新连接后重试");
  s.versions["rx2|1"] = version("V1.2.3");
  auto found = find_device_with_version(1, 5000ms, s.ops(), kFast);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->path, "rx2");
  EXPECT_EQ(found->version, "V1.2.3");
  // Neither the transmitter's own USB nor the interface whose probe failed is read.
  EXPECT_EQ(s.reads, (std::vector<std::string>{"rx1|1", "rx2|1"}));
}

TEST(DeviceChoice, SourceLabelsPerTarget) {
  Script s;
  s.scans = {DeviceList(std::vector{entry("rx", "RX USB"), entry("tx", "TX USB"), entry("box", "BOX USB")})};
  s.versions["box|6"] = version("B1");
  s.versions["tx|0"] = version("T1");
  EXPECT_EQ(find_device_with_version(6, 5000ms, s.ops(), kFast)->path, "box");
  s.reads.clear();
  // LOCAL takes transmitters and receivers on USB alike; the receiver comes first here.
  s.versions["rx|0"] = Err("refused");
  EXPECT_EQ(find_device_with_version(0, 5000ms, s.ops(), kFast)->path, "tx");
  EXPECT_EQ(s.reads, (std::vector<std::string>{"rx|0", "tx|0"}));
}

TEST(DeviceChoice, TransmitterIsReadOnlyThroughAnAnsweringReceiver) {
  Script s;
  s.scans = {DeviceList(std::vector{entry("rx1", "RX USB"), entry("rx2", "RX USB")})};
  s.versions["rx1|1"] = Err("receiver gone");
  s.versions["rx2|1"] = version("R");
  s.versions["rx2|3"] = version("TX2 V2");
  auto found = find_device_with_version(3, 5000ms, s.ops(), kFast);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "TX2 V2");
  EXPECT_EQ(s.reads, (std::vector<std::string>{"rx1|1", "rx2|1", "rx2|3"}));

  // When no receiver answers, the receiver's failure is what is reported.
  Script lone;
  lone.scans = {DeviceList(std::vector{entry("rx1", "RX USB")})};
  lone.versions["rx1|1"] = Err("receiver gone");
  EXPECT_EQ(find_device_with_version(3, 30ms, lone.ops(), kFast).error(), "receiver gone");
  EXPECT_TRUE(std::all_of(lone.reads.begin(), lone.reads.end(), [](auto& r) { return r == "rx1|1"; }));
}

TEST(DeviceChoice, LastErrorSurvivesLaterEmptyScans) {
  Script s;
  s.scans = {DeviceList(std::vector{entry("rx", "RX USB")}), DeviceList(std::vector<HidDeviceEntry>{})};
  s.versions["rx|1"] = Err("读取设备版本超时，设备可能正忙，请重新连接后重试");
  EXPECT_EQ(find_device_with_version(1, 50ms, s.ops(), kFast).error(), "读取设备版本超时，设备可能正忙，请重新连接后重试");

  Script empty;
  empty.scans = {DeviceList(std::vector<HidDeviceEntry>{})};
  EXPECT_EQ(find_device_with_version(1, 20ms, empty.ops(), kFast).error(), "no matching device with readable version");

  Script failing;
  failing.scans = {DeviceList(Err("hidapi error: hid_init failed"))};
  EXPECT_EQ(find_device_with_version(1, 20ms, failing.ops(), kFast).error(), "hidapi error: hid_init failed");

  // With no time at all no attempt runs and the text is empty.
  EXPECT_EQ(find_device_with_version(1, 0ms, empty.ops(), kFast).error(), "");
}

TEST(DeviceChoice, ScanWaitIsTheTimeLeftAtMostTheScanBound) {
  Script s;
  s.scans = {DeviceList(std::vector<HidDeviceEntry>{})};
  const DeviceChoiceTimings small_bound{40ms, 1ms, 0ms, 1800ms};
  (void)find_device_with_version(1, 25ms, s.ops(), small_bound);
  ASSERT_FALSE(s.scan_waits.empty());
  EXPECT_LE(s.scan_waits.front(), 25ms);
  EXPECT_GT(s.scan_waits.front(), 0ms);
  s.scan_waits.clear();
  (void)find_device_with_version(1, 60ms, s.ops(), small_bound);
  EXPECT_EQ(s.scan_waits.front(), 40ms);
}

TEST(HeadlessHidScan, MessageTimeoutAndInterruption) {
  auto listed = headless_hid_scan(5s, [] { return DeviceList(std::vector{entry("p", "RX USB")}); });
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);

  EXPECT_EQ(headless_hid_scan(5s, []() -> DeviceList { throw std::runtime_error("x"); }).error(),
            "headless HID scan interrupted");

  // The job is left running when the wait ends; it owns what it uses.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  EXPECT_EQ(headless_hid_scan(20ms,
                              [released] {
                                released.wait_for(20s);
                                return DeviceList(std::vector<HidDeviceEntry>{});
                              })
                .error(),
            "headless HID scan timed out after 20ms");
  release->set_value();
}

TEST(DeviceChoice, TheDeadlineNeverTurnsTheRunsFailureIntoAScanTimeOut) {
  // Each scan takes 40 ms and times out when given less; the one receiver's
  // version read always fails. Whatever the deadline, the call ends with the
  // read's failure, never with a scan cut short by the deadline. The clock is
  // the test's own, so a busy machine cannot stretch a scan.
  const DeviceChoiceTimings timings{18000ms, 15ms, 0ms, 1800ms};
  for (auto deadline = 150ms; deadline <= 400ms; deadline += 1ms) {
    SteadyClock::time_point clock{};
    std::vector<std::chrono::milliseconds> waits;
    DeviceChoiceOps ops{[&](std::chrono::milliseconds wait) -> DeviceList {
                          waits.push_back(wait);
                          if (wait < 40ms) {
                            clock += wait;
                            return Err("headless HID scan timed out after " + std::to_string(wait.count()) + "ms");
                          }
                          clock += 40ms;
                          return DeviceList(std::vector{entry("rx", "RX USB")});
                        },
                        [&](const std::string&, uint8_t, std::chrono::milliseconds) -> Result<DeviceVersionInfo> {
                          clock += 1ms;
                          return Err("读取设备版本超时，设备可能正忙，请重新连接后重试");
                        },
                        [&] { return clock; }, [&](std::chrono::milliseconds d) { clock += d; }};
    auto found = find_device_with_version(1, deadline, ops, timings);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "读取设备版本超时，设备可能正忙，请重新连接后重试") << deadline.count() << " ms";
    EXPECT_GE(waits.size(), 2u);
  }
}

}  // namespace
}  // namespace dz::headless
