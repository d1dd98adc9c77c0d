/*
 * Exercises the command thread with real threads, using promises and futures to wait for known
 * points instead of sleeping. One test posts numbered jobs, a throwing job and a last one, and
 * compares what they recorded. The other holds a job on a promise so that the stop times out while
 * work is still queued.
 */
#include "platform/desktop/webview_command_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace dz::platform {
namespace {

using namespace std::chrono_literals;

TEST(CommandThread, RunsJobsOneAtATimeInArrivalOrderOffTheCaller) {
  CommandThread commands;
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> done;
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < 50; ++i) {
    commands.post([&, i] {
      // fetch_add returns the count before the addition, so a value other than 0 means another job
      // was still inside.
      if (running.fetch_add(1) != 0) overlapped = true;
      EXPECT_NE(std::this_thread::get_id(), caller);
      {
        std::lock_guard lock(m);
        order.push_back(i);
      }
      running.fetch_sub(1);
      if (i == 49) done.set_value();
    });
  }
  commands.post([] { throw std::runtime_error("escaped"); });  // the thread survives it
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  std::promise<void> after;
  commands.post([&] { after.set_value(); });
  ASSERT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(commands.stop_within(10s));
}

TEST(CommandThread, StopLeavesABlockedJobBehindAndDropsTheQueue) {
  auto commands = std::make_unique<CommandThread>();
  std::promise<void> started;
  // The promise's shared future is copied into the job, which can therefore keep waiting on it
  // after the command thread object is gone.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  commands->post([&started, released] {
    started.set_value();
    released.wait_for(30s);
  });
  commands->post([dropped] { *dropped = true; });
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  // The job waits up to 30 s for its release, so the 50 ms limit runs out first.
  EXPECT_FALSE(commands->stop_within(50ms));
  commands->post([dropped] { *dropped = true; });  // refused after stop
  commands.reset();                                 // safe while the job still runs
  release->set_value();
  EXPECT_FALSE(*dropped);
}

}  // namespace
}  // namespace dz::platform
