// The charge case's road: no legacy search, only the enter-upgrade command,
// which never ends in success; and a process that cannot start the command's
// thread under --headless-ota.
#include <pthread.h>

#include <algorithm>

#include "headless/run_headless.hpp"
#include "sim/call_record.hpp"
#include "upgrade_fixture.hpp"

namespace dz::upgrade::it {
namespace {

using sim::CallKind;

class EnterUpgradeTest : public UpgradeTest {
 protected:
  std::string plug_charge_case() {
    box = sim->plug(sim::DeviceModel::charge_case());
    sim::attach_family_device(*box, sim::FamilyDeviceModel::charge_case_unit());
    auto path = dir / "case.ufw";
    testing::write_file(path, std::vector<uint8_t>(256, 0x3C));
    return path.string();
  }

  std::shared_ptr<sim::SimDevice> box;
};

TEST_F(EnterUpgradeTest, ChargeCaseGetsOnlyTheCommand) {
  struct Case {
    const char* name;
    sim::FaultScript faults;
    std::string text;
  };
  const std::vector<Case> cases{
      {"accepted", {},
       "RQ52 protocol entered upgrade mode but no payload transfer path is implemented for target box. Legacy OTA "
       "ready confirmation was not available, so DeziZovav stopped instead of reporting a false success."},
      {"refused", {.commands = {8}, .device_error = 4}, "protocol error: device returned error 4"},
      {"unanswered", {.commands = {8}, .silent = true}, "rq52 enter upgrade timed out after 250ms"},
  };
  for (const auto& c : cases) {
    sim->reset();
    const std::string file = plug_charge_case();
    box->set_faults(1, c.faults);
    UpgradeRequest r;
    r.path = box->path(1);
    r.firmware_path = file;
    r.target = 6;
    r.force = true;
    auto done = prepare_upgrade(nullptr, r, timings);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.text) << c.name;
    // No legacy search: no collection is opened for legacy reports.
    EXPECT_TRUE(sim->calls_of(CallKind::RawOpen).empty()) << c.name;
    // One frame went out: command 8 for the case, with an empty payload.
    auto writes = sim->calls_of(CallKind::Write);
    ASSERT_EQ(writes.size(), 1u) << c.name;
    ASSERT_GE(writes[0].data.size(), 8u) << c.name;
    EXPECT_EQ(writes[0].data[2], 8) << c.name;
    EXPECT_EQ(writes[0].data[4], 6) << c.name;
    EXPECT_EQ(writes[0].data[6] | (writes[0].data[7] << 8), 0) << c.name;
  }
}

TEST_F(EnterUpgradeTest, HeadlessRunThatCannotStartTheCommandThreadFails) {
  const std::string file = plug_charge_case();
  pthread_attr_t saved;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  // Once the device line is out, no thread of this process can get a stack:
  // the enter-upgrade command's thread is the next one the run starts.
  pthread_attr_t huge;
  ASSERT_EQ(pthread_attr_init(&huge), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&huge, size_t{1} << 48), 0);
  std::vector<std::string> out, fail;
  const std::vector<std::string> args{"--headless-ota", "--target", "box", "--firmware", file,
                                      "--device-path", box->path(1)};
  auto code = headless::run_headless(
      args,
      [&](const std::string& line) -> Status {
        out.push_back(line);
        if (line.starts_with("HEADLESS_OTA_DEVICE ")) {
          EXPECT_EQ(pthread_setattr_default_np(&huge), 0);
        }
        return {};
      },
      [&](const std::string& line) { fail.push_back(line); }, headless::HeadlessTimings{});
  ASSERT_EQ(pthread_setattr_default_np(&saved), 0);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&saved);
  EXPECT_EQ(code, 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].starts_with("HEADLESS_OTA_DEVICE path=vid_2207&pid_0019&mi_00&col01 current=")) << out[0];
  ASSERT_EQ(fail.size(), 1u);
  EXPECT_TRUE(fail[0].starts_with("HEADLESS_FAIL 升级任务失败：")) << fail[0];
  for (const auto& w : sim->calls_of(CallKind::Write)) {
    EXPECT_NE(w.data.size() > 2 ? w.data[2] : 0, 8);  // the command never went out
  }
}

}  // namespace
}  // namespace dz::upgrade::it
