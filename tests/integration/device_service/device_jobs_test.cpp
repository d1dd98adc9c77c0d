// Timed jobs and the in-flight guard around real device exchanges.
#include <future>

#include "device_service/device_operations.hpp"
#include "family_fixture.hpp"
#include "sim/call_record.hpp"

namespace dz::device_service::testing {
namespace {

class DeviceJobsTest : public FamilyTest {
 protected:
  // The raw writes of frames with this command to a path, and the reads that
  // took their replies, in call order.
  std::vector<sim::CallRecord> raw_frames(sim::CallKind kind, const std::string& path, uint8_t command) const {
    std::vector<sim::CallRecord> out;
    for (auto& c : sim->calls_of(kind)) {
      if (c.path == path && c.ok && c.data.size() >= 3 && c.data[2] == command) out.push_back(std::move(c));
    }
    return out;
  }

  // Holds every request with this command inside the device until the
  // returned promise is set, so the job sending it keeps its path meanwhile.
  std::shared_ptr<std::promise<void>> hold_command(sim::SimDevice& device, uint8_t command) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto inner = *device.handler(command);
    device.set_handler(command, [inner, released](const sim::SimRequest& request, sim::SimDevice& d) {
      released.wait();
      return inner(request, d);
    });
    return release;
  }

  // Replies may take their time.
  static Timings patient() {
    auto t = fast_timings();
    t.tree_request_ms = 5000;
    return t;
  }
};

TEST_F(DeviceJobsTest, SecondTreeReadOnThePathWaitsForTheFirst) {
  auto rx = plug(DeviceModel::receiver(), demo_receiver());
  auto release = hold_command(*rx, 3);
  const std::string path = rx->path(3);
  auto first = std::async(std::launch::async, [&] { return get_device_tree_job(path, patient()); });
  ASSERT_TRUE(eventually([&] { return requests_of(*rx, 3).size() == 1; }));
  auto second_job = std::async(std::launch::async, [&] { return get_device_tree_job(path, patient()); });
  release->set_value();
  ASSERT_TRUE(first.get());
  auto second = second_job.get();
  ASSERT_TRUE(second) << second.error();
  // The second job's request went out only after the first had its reply.
  const auto writes = raw_frames(sim::CallKind::RawWrite, path, 3);
  const auto reads = raw_frames(sim::CallKind::RawRead, path, 3);
  ASSERT_EQ(writes.size(), 2u);
  ASSERT_FALSE(reads.empty());
  EXPECT_GE(writes[1].at, reads.front().end);
}

TEST_F(DeviceJobsTest, SecondCallerGivesUpWithTheBusyTextOfItsGuard) {
  auto rx = plug(DeviceModel::receiver(), demo_receiver());
  auto release = hold_command(*rx, 3);
  const std::string path = rx->path(3);
  auto first = std::async(std::launch::async, [&] { return get_device_tree_job(path, patient()); });
  ASSERT_TRUE(eventually([&] { return requests_of(*rx, 3).size() == 1; }));
  auto impatient = patient();
  impatient.guard.give_up = 100ms;
  EXPECT_EQ(get_device_tree_job(path, impatient).error(), "read device tree busy, skipped duplicate request");
  // The status job shares the key, so it is kept off the path as well.
  EXPECT_EQ(get_status_job(path, 1, impatient).error(), "read device status busy, skipped duplicate request");
  release->set_value();
  EXPECT_TRUE(first.get());
  EXPECT_EQ(requests_of(*rx, 4).size(), 0u);
}

TEST_F(DeviceJobsTest, TwoCollectionsOfOneDeviceRunAtOnce) {
  auto rx = plug(DeviceModel::receiver(), demo_receiver());
  auto release = hold_command(*rx, 3);
  // The tree on COL03 holds its path while the status read on COL01 runs.
  auto tree = std::async(std::launch::async, [&] { return get_device_tree_job(rx->path(3), patient()); });
  ASSERT_TRUE(eventually([&] { return requests_of(*rx, 3).size() == 1; }));
  auto status = get_status_job(rx->path(1), 1, fast_timings());
  EXPECT_TRUE(status) << status.error();
  EXPECT_TRUE(is_device_path_in_flight(rx->path(3)));
  release->set_value();
  EXPECT_TRUE(tree.get());
}

TEST_F(DeviceJobsTest, JobThatOutlivesItsWaitRunsOnAndKeepsThePath) {
  auto rx = plug(DeviceModel::receiver(), demo_receiver());
  auto release = hold_command(*rx, 3);
  const std::string path = rx->path(3);
  auto t = patient();
  t.tree_wait = 50ms;
  EXPECT_EQ(get_device_tree_job(path, t).error(), "读取设备树超时，设备可能正忙，请重新连接后重试");
  EXPECT_TRUE(is_device_path_in_flight(path));
  release->set_value();
  // The orphaned read still ends, logs its result and frees the path.
  ASSERT_TRUE(eventually([&] { return !is_device_path_in_flight(path); }));
  const auto lines = new_log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[device_tree] ok request_path=")) << lines[0];
}

TEST_F(DeviceJobsTest, ScanIsNotHeldUpByAGuardedPath) {
  auto rx = plug(DeviceModel::receiver(), demo_receiver());
  auto held = DeviceCommandGuard::acquire(rx->path(1), "read device tree");
  ASSERT_TRUE(held);
  auto list = scan_devices_job(fast_timings());
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->size(), 4u);

  sim->set_enumerate_error("enumeration broke");
  EXPECT_EQ(scan_devices_job(fast_timings()).error(), "hidapi error: enumeration broke");
  EXPECT_EQ(list_hid_interfaces().error(), "hidapi error: enumeration broke");
}

}  // namespace
}  // namespace dz::device_service::testing
