#pragma once
// What the headless program's tests share: the simulated receiver's interface
// names and the check of a run that failed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "process_runner.hpp"
#include "sim/device_model.hpp"

namespace dz::testing {

using Lines = std::vector<std::string>;

inline const std::string kRx01 = "vid_10d6&pid_1234&mi_00&col01";
inline const std::string kRx03 = "vid_10d6&pid_1234&mi_00&col03";

inline std::string receiver_path(uint8_t collection) { return sim::DeviceModel::receiver().path_of(collection); }

// Exit code 1, the one failure line on standard error, and exactly `lines` on standard output.
inline void expect_failure(const ProcessResult& r, const std::string& text, const Lines& lines = {}) {
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "HEADLESS_FAIL " + text + "\n");
  EXPECT_EQ(lines_of(r.out), lines);
}

}  // namespace dz::testing
