/*
 * Checks the reload limit with made-up times, so nothing waits, and both wordings of the log line.
 */
#include "platform/desktop/web_process_restart.hpp"

#include <gtest/gtest.h>

namespace dz::platform {
namespace {

using namespace std::chrono_literals;

TEST(WebProcessRestarts, AtMostThreeReloadsWithinAMinute) {
  WebProcessRestarts restarts;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  struct Step {
    std::chrono::milliseconds at;
    bool reload;
  };
  // Refusals are not counted: the window frees a reload 60 s after each granted one.
  const Step steps[] = {{0ms, true},      {1000ms, true},  {2000ms, true},  {3000ms, false},
                        {59999ms, false}, {60000ms, true}, {60500ms, false}, {61000ms, true},
                        {62000ms, true},  {62001ms, false}};
  // One object takes the steps in time order. At 60000 ms the reload from 0 ms expires, leaving
  // two, so another is granted; at 60500 ms those from 1000, 2000 and 60000 ms still count, so it
  // is refused.
  for (const auto& step : steps) {
    EXPECT_EQ(restarts.allow_reload(t0 + step.at), step.reload) << step.at.count();
  }
}

TEST(WebProcessRestarts, LogLineNamesTheReasonAndWhatFollows) {
  EXPECT_EQ(web_process_ended_line("crashed", true, {}), "[webview] page process ended (crashed); loading the page again");
  // The 3 and the 60 come from the default timings.
  EXPECT_EQ(web_process_ended_line("exceeded its memory limit", false, {}),
            "[webview] page process ended (exceeded its memory limit); already loaded again 3 times within 60 s, "
            "the window shows an error text instead");
}

}  // namespace
}  // namespace dz::platform
