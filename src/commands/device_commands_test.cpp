// The device rows of the process's table against the simulated family.
#include <gtest/gtest.h>

#include "support/app_log/test_env.hpp"
#include "commands/command_registry.hpp"
#include "support/commands/test_support.hpp"
#include "sim/family_device.hpp"
#include "sim/simulator.hpp"

namespace dz::commands {
namespace {

using testing::call;

// The members are initialised in the order they are declared and before SetUp, so LOCALAPPDATA
// already points to a fresh directory when the simulator and the process's table are first asked
// for. The directory name includes the running test's name, which keeps the tests apart.
class DeviceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the plug, so that the receiver is added to a simulator that has just
    // been cleared.
    simulator->reset();
    auto family = sim::FamilyDeviceModel::receiver();
    family.self.identity.version_name = "1.4.0";
    family.slots[0].paired = true;
    family.slots[0].tx.online = true;
    family.slots[0].tx.settings.values[0x0022] = {3};
    receiver = simulator->plug(sim::DeviceModel::receiver());
    sim::attach_family_device(*receiver, family);
  }

  app_log::ScopedEnv env{"LOCALAPPDATA",
                         app_log::fresh_dir(std::string("device_commands_") +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name())
                             .string()};
  std::shared_ptr<sim::Simulator> simulator = sim::install_process_simulator();
  std::shared_ptr<sim::SimDevice> receiver;
  std::string path = sim::DeviceModel::receiver().path_of(3);
  const CommandTable& table = process_command_table();
};

// Covers a missing key, a wrong type and a wrong type inside the patch.
TEST_F(DeviceCommands, ArgumentFailuresTouchNoDevice) {
  EXPECT_EQ(call(table, "get_device_tree", Json::object()).error(),
            "invalid args `path` for command `get_device_tree`: command get_device_tree missing required key path");
  EXPECT_EQ(call(table, "get_status", Json{{"path", path}, {"target", "1"}}).error(),
            "invalid args `target` for command `get_status`: invalid type: string \"1\", expected u8");
  auto bad_patch = call(table, "set_device_settings", Json{{"path", path}, {"target", 2}, {"settingsPatch", {{"gain", "x"}}}});
  // Only the start of the text is compared, which leaves the patch reader's own wording open.
  EXPECT_TRUE(bad_patch.error().starts_with("invalid args `settingsPatch` for command `set_device_settings`: invalid type: "))
      << bad_patch.error();
  // An empty request list shows that none of the three calls got as far as the receiver.
  EXPECT_TRUE(receiver->requests().empty());
}

TEST_F(DeviceCommands, RowsAnswerTheRecordsJson) {
  auto tree = call(table, "get_device_tree", Json{{"path", path}});
  ASSERT_TRUE(tree.ok) << tree.text;
  const Json nodes = Json::parse(tree.text);
  ASSERT_FALSE(nodes.empty());
  // Slot 0, which SetUp made paired and online, is answered as target 2 with present and online
  // both true.
  EXPECT_EQ(nodes[0], Json::parse(R"({"target":2,"name":"TX1","present":true,"online":true,"battery":null,"charging":null})"));

  auto info = call(table, "get_device_info", Json{{"path", path}, {"target", 1}});
  ASSERT_TRUE(info.ok) << info.text;
  // Target 1 is the receiver itself, so this is the version name given to family.self in SetUp.
  EXPECT_EQ(Json::parse(info.text)["versionDisplay"], "1.4.0");

  // The unknown key extra is ignored, and the answer shows the gain just written.
  auto written = call(table, "set_device_settings",
                      Json{{"path", path}, {"target", 2}, {"settingsPatch", {{"gain", -2}}}, {"extra", true}});
  ASSERT_TRUE(written.ok) << written.text;
  EXPECT_EQ(Json::parse(written.text)["gain"], -2);

  EXPECT_EQ(call(table, "set_sn", Json{{"path", path}, {"sn", "RX52A0009"}}).text, "null");
}

}  // namespace
}  // namespace dz::commands
