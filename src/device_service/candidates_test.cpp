/*
 * Pins down the order and the uniqueness of the candidate list using made-up paths and sibling
 * lists, so no device or scan is needed. The lists go straight to candidate_paths_from, the step
 * that follows the sibling lookup.
 */
#include "device_service/candidates.hpp"

#include <gtest/gtest.h>

namespace dz::device_service {
namespace {

using hid_transport::HidDeviceEntry;

std::string path_with(std::string_view col) {
  return std::string(R"(\\?\hid#vid_10d6&pid_1234&mi_00&)") + std::string(col) +
         R"(#7&2b3c4d5e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
}

HidDeviceEntry sibling(std::string path, bool hello) {
  HidDeviceEntry e;
  e.path = std::move(path);
  e.protocol_ok = hello;
  return e;
}

TEST(CandidatePaths, HelloAnsweringSiblingFirstThenRankWithoutRepeats) {
  // Real siblings differ from the variants in their instance digits.
  const auto real = [](int n) {
    return std::string(R"(\\?\hid#vid_10d6&pid_1234&mi_00&col0)") + std::to_string(n) + "#7&2b3c4d5e&0&000" +
           std::to_string(n - 1) + "#{g}";
  };
  const std::string requested = real(1);
  const std::vector<HidDeviceEntry> siblings{sibling(real(3), true), sibling(real(1), false),
                                             sibling(real(2), false), sibling(real(4), false)};
  // Changes only the collection digits of the requested path, so its instance digits stay 0000.
  // Variant 01 is then the requested path itself, while variant 03 differs from real(3), which
  // ends in 0002.
  const auto variant = [&](const char* col) {
    std::string v = requested;
    v.replace(v.find("col01") + 3, 2, col);
    return v;
  };
  // Four siblings, four variants and the path make nine items; real(1) occurs three times, which
  // leaves seven. real(2) comes before variant 02 although its full text sorts later (0001 against
  // 0000), so the order must not fall back on full paths.
  EXPECT_EQ(candidate_paths_from(requested, siblings),
            (std::vector<std::string>{real(3), variant("03"), real(1), real(2), variant("02"), real(4),
                                      variant("04")}));
}

TEST(CandidatePaths, VariantsKeepTheCaseOfCol) {
  const std::string requested = path_with("col02");
  EXPECT_EQ(candidate_paths_from(requested, std::nullopt),
            (std::vector<std::string>{path_with("col03"), path_with("col01"), path_with("col02"),
                                      path_with("col04")}));
  EXPECT_EQ(*collection_variant("x#vid&COL0a#y", 4), "x#vid&COL04#y");
  EXPECT_FALSE(collection_variant("abcCOL1", 3));
}

TEST(CandidatePaths, PathWithoutCollectionAndFailedLookup) {
  const std::string plain = R"(\\?\hid#vid_10d6&pid_1234#7&1#{g})";
  EXPECT_EQ(candidate_paths_from(plain, std::nullopt), (std::vector<std::string>{plain}));
  const std::string other = R"(\\?\hid#vid_10d6&pid_1234&col03#7&1#{g})";
  // Collection 03 has rank 0 and a path without a number rank 4, so the sibling precedes even the
  // requested path.
  EXPECT_EQ(candidate_paths_from(plain, std::vector<HidDeviceEntry>{sibling(other, false), sibling(plain, false)}),
            (std::vector<std::string>{other, plain}));
}

}  // namespace
}  // namespace dz::device_service
