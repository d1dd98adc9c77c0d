#include "common/progress_pace.hpp"

#include <gtest/gtest.h>

namespace dz {
namespace {

using namespace std::chrono_literals;

// Blocks of 16 KiB arriving every millisecond, or all at once: a report at
// most every 100 ms; the first, the first bytes and the last among them.
TEST(ProgressPace, ReportsAtAHumanRate) {
  struct Case {
    std::optional<uint64_t> total;
    uint64_t length;
    std::chrono::milliseconds block_every;
    size_t least, most;  // reports
  };
  const Case cases[] = {
      {uint64_t{64} << 20, uint64_t{64} << 20, 1ms, 4096 / 100, 4096 / 100 + 3},  // 4,096 blocks, 4 s
      {uint64_t{64} << 20, uint64_t{64} << 20, 0ms, 3, 3},                         // as fast as a loopback
      {std::nullopt, uint64_t{64} << 20, 1ms, 4096 / 100, 4096 / 100 + 2},         // no total
      {uint64_t{1} << 30, uint64_t{1} << 30, 0ms, 3, 3},                           // the installer bound
      {uint64_t{1} << 20, uint64_t{1} << 20, 1000ms, 65, 65},                      // slow: every block
  };
  for (const auto& c : cases) {
    ProgressPace pace;
    const auto start = ProgressPace::Clock::time_point{} + 1h;
    std::vector<uint64_t> sent;
    auto now = start;
    if (pace.due(0, c.total, now)) sent.push_back(0);
    for (uint64_t done = 16384; done <= c.length; done += 16384) {
      now += c.block_every;
      if (pace.due(done, c.total, now)) sent.push_back(done);
    }
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], 0u);
    EXPECT_EQ(sent[1], 16384u);  // the first bytes are told at once
    if (c.total) EXPECT_EQ(sent.back(), *c.total);
    else EXPECT_TRUE(pace.behind(c.length));  // the sender sends the last one itself
    EXPECT_LE(sent.size(), c.most);
    EXPECT_GE(sent.size(), c.least);
  }
}

}  // namespace
}  // namespace dz
