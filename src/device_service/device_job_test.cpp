#include "device_service/device_job.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "device_service/in_flight_guard.hpp"

namespace dz::device_service {
namespace {

using namespace std::chrono_literals;

TEST(DeviceJob, AnswersTheWorksValueOrError) {
  auto value = run_device_job("读取设备树", 5s, []() -> Result<int> { return 7; });
  EXPECT_EQ(value, 7);
  auto error = run_device_job("读取设备树", 5s, []() -> Result<int> { return Err("device gone"); });
  EXPECT_EQ(error.error(), "device gone");
}

// A job that outlives its wait answers the time-out text and runs on to its
// end, keeping its device path until then.
TEST(DeviceJob, TimedOutJobRunsOnAndKeepsItsPath) {
  const std::string path = "job-timeout-path";
  std::promise<void> go;
  std::shared_future<void> go_signal = go.get_future().share();
  std::promise<void> finished;
  auto finished_signal = finished.get_future();
  std::promise<void> holding;
  auto holding_signal = holding.get_future();
  auto result = run_device_job("读取设备树", 20ms,
                               [path, go_signal, held = std::move(holding),
                                done = std::move(finished)]() mutable -> Result<int> {
                                 auto guard = DeviceCommandGuard::acquire(path, "read device tree");
                                 if (!guard) return Err(guard.error());
                                 held.set_value();
                                 go_signal.wait();
                                 guard->release();
                                 done.set_value();
                                 return 1;
                               });
  EXPECT_EQ(result.error(), "读取设备树超时，设备可能正忙，请重新连接后重试");
  // On a loaded machine the job's thread may take its path only after the
  // caller has given up on it.
  ASSERT_EQ(holding_signal.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(is_device_path_in_flight(path));
  auto busy = DeviceCommandGuard::acquire(path, "read device tree", {1ms, 10ms});
  EXPECT_EQ(busy.error(), "read device tree busy, skipped duplicate request");
  // A caller that goes on with the same path waits for the orphaned job
  // within its bound: not free while the job runs, free as soon as it ends.
  EXPECT_FALSE(wait_until_device_path_free(path, 20ms));
  auto freed = std::async(std::launch::async, [&] { return wait_until_device_path_free(path, 30s); });
  go.set_value();
  EXPECT_TRUE(freed.get());
  ASSERT_EQ(finished_signal.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(is_device_path_in_flight(path));
  EXPECT_TRUE(wait_until_device_path_free(path, 0ms));
}

TEST(DeviceJob, EscapedFailureIsInterruptedAndFreesThePath) {
  const std::string path = "job-throw-path";
  auto result = run_device_job("写入 SN", 10s, [path]() -> Result<int> {
    auto guard = DeviceCommandGuard::acquire(path, "write sn");
    if (!guard) return Err(guard.error());
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(result.error(), "写入 SN中断");
  EXPECT_FALSE(is_device_path_in_flight(path));
}

TEST(InFlightGuard, SecondCallerRetriesUntilReleaseOrGivesUp) {
  const std::string path = R"(\\?\hid#vid_10d6&pid_1234&mi_00&col03#7&1&0&0002#{guid})";
  auto first = DeviceCommandGuard::acquire(path, "read device status");
  ASSERT_TRUE(first);
  // The key is the exact text: another collection of the same device is free.
  std::string sibling = path;
  sibling.replace(sibling.find("col03"), 5, "col01");
  auto other = DeviceCommandGuard::acquire(sibling, "read device status");
  EXPECT_TRUE(other);

  auto busy = DeviceCommandGuard::acquire(path, "read device tree", {5ms, 50ms});
  EXPECT_EQ(busy.error(), "read device tree busy, skipped duplicate request");

  auto waiter = std::async(std::launch::async,
                           [&] { return DeviceCommandGuard::acquire(path, "read device tree", {5ms, 10s}); });
  first->release();
  auto second = waiter.get();
  ASSERT_TRUE(second);
  EXPECT_TRUE(is_device_path_in_flight(path));
  // Moving keeps one owner; the path is released once, when the owner goes.
  {
    DeviceCommandGuard moved = std::move(*second);
    EXPECT_TRUE(is_device_path_in_flight(path));
  }
  EXPECT_FALSE(is_device_path_in_flight(path));
}

}  // namespace
}  // namespace dz::device_service
