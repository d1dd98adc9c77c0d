/*
 * Drives the timed job through its possible ends: an answer, an error of its own, a throw, a
 * time-out and a thread that does not start. The first four use real detached threads; the last
 * passes its own start function to run_timed_job_with.
 */
#include "common/timed_job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace dz {
namespace {

using namespace std::chrono_literals;

// The flag left out stays false, so a failed start answers the second text.
const TimedJobTexts kTexts{"扫描设备超时", "扫描设备中断"};

TEST(TimedJob, EachEndAnswersItsOwnText) {
  EXPECT_EQ(run_timed_job(kTexts, 5s, []() -> Result<int> { return 7; }), 7);
  EXPECT_EQ(run_timed_job(kTexts, 5s, []() -> Result<int> { return Err("device gone"); }).error(), "device gone");
  EXPECT_EQ(run_timed_job(kTexts, 5s, []() -> Result<int> { throw std::runtime_error("boom"); }).error(),
            "扫描设备中断");
  // The job is left running when the wait ends; it owns what it uses.
  auto release = std::make_shared<std::promise<void>>();
  // A shared future can be copied into the job, which may still be waiting on it after the caller
  // has gone on.
  auto released = release->get_future().share();
  EXPECT_EQ(run_timed_job(kTexts, 20ms,
                          [released]() -> Result<int> {
                            // Far longer than the caller's 20ms, so the time-out comes first, yet
                            // bounded should the release never come.
                            released.wait_for(20s);
                            return 1;
                          })
                .error(),
            "扫描设备超时");
  // Lets the detached thread end now instead of after its 20s.
  release->set_value();
}

TEST(TimedJob, ThreadThatCannotStartIsInterrupted) {
  std::atomic<bool> ran = false;
  // Throws without touching the body, so ran stays false in both calls below.
  auto refuse = [](auto&&) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };
  auto result = detail::run_timed_job_with(kTexts, 5s, [&ran]() -> Result<int> { ran = true; return 1; }, refuse);
  EXPECT_EQ(result.error(), "扫描设备中断");
  EXPECT_FALSE(ran);
  // Or the start's own failure, for a task that answers it as a crash.
  TimedJobTexts escaping = kTexts;
  escaping.start_failure_escapes = true;
  EXPECT_THROW(detail::run_timed_job_with(escaping, 5s, [&ran]() -> Result<int> { ran = true; return 1; }, refuse),
               std::system_error);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace dz
