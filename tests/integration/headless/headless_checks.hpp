#pragma once
// What the headless program's tests share: the simulated receiver's interface
// names and the check of a run that failed.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "process_runner.hpp"
#include "sim/device_model.hpp"

namespace dz::testing {

using Lines = std::vector<std::string>;

inline const std::string kRx01 = "vid_10d6&pid_1234&mi_00&col01";
inline const std::string kRx03 = "vid_10d6&pid_1234&mi_00&col03";

inline std::string receiver_path(uint8_t collection) { return sim::DeviceModel::receiver().path_of(collection); }

// The tree lines of the family the scenarios share: TX1 online, TX2 paired but
// offline, the charge case present; they follow the HEADLESS_TREE_DEVICE line.
inline const Lines kFamilyTreeLines = {
    R"(HEADLESS_TREE_JSON [{"target":2,"name":"TX1","present":true,"online":true,"battery":50,"charging":true},)"
    R"({"target":3,"name":"TX2","present":true,"online":false,"battery":null,"charging":null},)"
    R"({"target":4,"name":"TX3","present":false,"online":false,"battery":null,"charging":null},)"
    R"({"target":5,"name":"TX4","present":false,"online":false,"battery":null,"charging":null},)"
    R"({"target":6,"name":"BOX","present":true,"online":true,"battery":0,"charging":null}])",
    "HEADLESS_TREE_NODE target=2 name=TX1 present=true online=true battery=50",
    "HEADLESS_TREE_NODE target=3 name=TX2 present=true online=false battery=unknown",
    "HEADLESS_TREE_NODE target=4 name=TX3 present=false online=false battery=unknown",
    "HEADLESS_TREE_NODE target=5 name=TX4 present=false online=false battery=unknown",
    "HEADLESS_TREE_NODE target=6 name=BOX present=true online=true battery=0"};

// `first` followed by `rest`.
inline Lines lines_then(std::string first, const Lines& rest) {
  Lines all{std::move(first)};
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// Runs `run` with standard output on a full device and then on a pipe whose
// reader has gone: each run fails with exit code 1 and the one line that
// says its results could not be written.
inline void expect_results_unwritable(const std::function<ProcessResult(ProcessOptions)>& run,
                                      const std::string& what) {
  ProcessOptions full;
  full.stdout_on_full_device = true;
  auto r = run(full);
  EXPECT_EQ(r.exit_code, 1) << what;
  EXPECT_EQ(r.err, "HEADLESS_FAIL results could not be written to standard output: No space left on device (os error "
                   "28)\n")
      << what;
  ProcessOptions closed;
  closed.close_stdout_early = true;
  r = run(closed);
  EXPECT_EQ(r.exit_code, 1) << what;
  EXPECT_EQ(r.err, "HEADLESS_FAIL results could not be written to standard output: Broken pipe (os error 32)\n") << what;
}

// Exit code 1, the one failure line on standard error, and exactly `lines` on standard output.
inline void expect_failure(const ProcessResult& r, const std::string& text, const Lines& lines = {}) {
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "HEADLESS_FAIL " + text + "\n");
  EXPECT_EQ(lines_of(r.out), lines);
}

}  // namespace dz::testing
