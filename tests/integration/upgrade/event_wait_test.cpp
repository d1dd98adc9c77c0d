// The event waits on channels whose reads fail: a device that has gone fails
// every read at once, and the tolerant waits must not re-read it in a tight
// loop for their whole bound.
#include <gtest/gtest.h>

#include "upgrade_fixture.hpp"
#include "upgrade_service/legacy_ota_reports.hpp"

namespace dz::upgrade::it {
namespace {

size_t reads_of(sim::Simulator& s, const std::string& path) {
  size_t n = 0;
  for (const auto& c : s.calls_of(sim::CallKind::RawRead)) n += c.path == path ? 1 : 0;
  return n;
}

// At most one read per channel per pacing pause, plus the first pass.
size_t read_bound(SteadyClock::duration elapsed, const UpgradeTimings& t) {
  return static_cast<size_t>(elapsed / t.read_error_pause) + 2;
}

class EventWaitTest : public UpgradeTest {
 protected:
  void SetUp() override {
    UpgradeTest::SetUp();
    rx = sim->plug(sim::DeviceModel::receiver());
    auto command = open_hid_with_timeout(rx->path(3), 2000ms);
    auto events = open_hid_with_timeout(rx->path(1), 2000ms);
    ASSERT_TRUE(command && events);
    primary = std::move(*command);
    extra = std::move(*events);
  }

  LegacyOtaChannel primary;
  LegacyOtaChannel extra;
};

TEST_F(EventWaitTest, WaitOnAVanishedDeviceReadsAtTheErrorPace) {
  sim->unplug(rx);
  sim->clear_calls();
  LegacyOtaChannel* extras[] = {&extra};
  const auto start = SteadyClock::now();
  auto got = wait_legacy_ota_event_tolerant(primary, extras, kEventFinish, 300ms, timings);
  const auto elapsed = SteadyClock::now() - start;

  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().rfind("等待设备升级响应超时，请重新连接后重试；最后读取错误：", 0), 0u) << got.error();
  EXPECT_NE(got.error().find("读取升级状态失败："), std::string::npos) << got.error();
  const size_t bound = read_bound(elapsed, timings);
  EXPECT_GE(reads_of(*sim, primary.path), 2u);
  EXPECT_LE(reads_of(*sim, primary.path), bound);
  EXPECT_LE(reads_of(*sim, extra.path), bound);

  // The strict wait still ends at the first failed read.
  sim->clear_calls();
  auto strict = wait_legacy_ota_event(primary, extras, kEventFinish, 300ms, timings);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().rfind("读取升级状态失败：", 0), 0u) << strict.error();
  EXPECT_EQ(sim->calls_of(sim::CallKind::RawRead).size(), 1u);
}

TEST_F(EventWaitTest, FailingPrimaryIsPacedWhileAHealthyChannelDeliversItsEvent) {
  sim::FaultScript broken;
  broken.raw_read_error = sim::kErrorGenFailure;
  rx->set_faults(3, broken);
  sim->clear_calls();
  LegacyOtaChannel* extras[] = {&extra};

  // Nothing comes for a while: the failing channel is read at the error pace.
  const auto start = SteadyClock::now();
  auto none = wait_legacy_ota_event_tolerant(primary, extras, kEventReady, 200ms, timings);
  const auto elapsed = SteadyClock::now() - start;
  ASSERT_FALSE(none);
  EXPECT_LE(reads_of(*sim, primary.path), read_bound(elapsed, timings));

  // A ready on the healthy channel still ends the wait.
  std::vector<uint8_t> ready(64, 0);
  ready[0] = 0x55;
  ready[1] = kEventReady;
  ready[2] = 1;
  sim->push_input(rx, 1, ready);
  auto got = wait_legacy_ota_event_tolerant(primary, extras, kEventReady, 5000ms, timings);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->path, extra.path);
  EXPECT_EQ(got->event.status, 1);
}

}  // namespace
}  // namespace dz::upgrade::it
