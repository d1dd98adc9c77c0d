// The prepare_upgrade row of the process's table against a simulated
// receiver: its arguments, its events for the request id and its answer.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "support/ai_minutes/test_support.hpp"
#include "support/app_log/test_env.hpp"
#include "commands/command_registry.hpp"
#include "support/commands/test_support.hpp"
#include "sim/family_device.hpp"
#include "sim/ota_device.hpp"
#include "sim/simulator.hpp"

namespace dz::commands {
namespace {

using ai_minutes::testing::RecordingSink;

class UpgradeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator->reset();
    auto family = sim::FamilyDeviceModel::receiver();
    family.slots[0].paired = family.slots[0].tx.online = true;
    receiver = simulator->plug(sim::DeviceModel::receiver());
    sim::attach_family_device(*receiver, family);
    dir = app_log::fresh_dir("upgrade_command");
    image = std::vector<uint8_t>(3000, 0x3C);
    image[0] = 'A', image[1] = 'O', image[2] = 'T', image[3] = 'A';
    std::ofstream(dir / "ota_upd.bin", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    std::ofstream(dir / "fw_ver.txt") << "version_name=V1.2.3\n";
  }
  void TearDown() override { simulator->reset(); }

  app_log::ScopedEnv env{"LOCALAPPDATA", app_log::fresh_dir("upgrade_command_data").string()};
  std::shared_ptr<sim::Simulator> simulator = sim::install_process_simulator();
  std::shared_ptr<sim::SimDevice> receiver;
  std::filesystem::path dir;
  std::vector<uint8_t> image;
};

TEST_F(UpgradeCommand, WritesTheTransmitterAndReportsProgress) {
  sim::OtaDeviceConfig config;
  config.slots[0] = sim::OtaUnitConfig{.image = image};
  config.slots[0]->ready.delay_ms = 5;
  auto ota = sim::attach_ota_device(*simulator, receiver, config);
  RecordingSink sink;
  auto answer = testing::call(process_command_table(), "prepare_upgrade",
                              Json{{"path", receiver->path(1)},
                                   {"firmwarePath", (dir / "ota_upd.bin").string()},
                                   {"target", 2},
                                   {"force", true},
                                   {"requestId", "r1"}},
                              AppHandle{&sink, {}});
  ASSERT_TRUE(answer.ok) << answer.text;
  const Json result = Json::parse(answer.text);
  EXPECT_EQ(result["currentVersionDisplay"], "未知（强制升级）");
  EXPECT_TRUE(result["upgradePath"].get<std::string>().ends_with(" + Data"));
  EXPECT_EQ(ota->record(1).accepted_finishes, 1);

  const auto events = sink.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().first, "firmware-upgrade-progress");
  EXPECT_EQ(events.front().second.dump(),
            R"({"requestId":"r1","phase":"upgrading","percent":0,"message":"正在准备设备","transferredBytes":null,"totalBytes":null})");
  // The whole image went out. A device that verifies the image while the host
  // still sends the zero padding ends the transfer early, and then no final
  // event follows (a loaded machine can stall the host that long).
  const Json& last = events.back().second;
  EXPECT_EQ(last["transferredBytes"], 3000);
  if (last["percent"] == 100) EXPECT_EQ(last["message"], "固件写入完成");
  else EXPECT_EQ(last["message"], "正在写入固件");
}

TEST_F(UpgradeCommand, ArgumentsAndTargetCheck) {
  const CommandTable& table = process_command_table();
  const std::string fw = (dir / "ota_upd.bin").string();
  auto no_force = testing::call(table, "prepare_upgrade", Json{{"path", "p"}, {"firmwarePath", fw}, {"target", 1}});
  EXPECT_EQ(no_force.error(),
            "invalid args `force` for command `prepare_upgrade`: command prepare_upgrade missing required key force");
  // A ".bin" for the receiver is no transmitter file; nothing is opened.
  simulator->clear_calls();
  auto mismatch = testing::call(table, "prepare_upgrade",
                                Json{{"path", "p"}, {"firmwarePath", (dir / "ota_upd.bin").string()}, {"target", 6},
                                     {"force", false}});
  EXPECT_FALSE(mismatch.ok);
  EXPECT_TRUE(simulator->calls_of(sim::CallKind::RawOpen).empty());
}

}  // namespace
}  // namespace dz::commands
