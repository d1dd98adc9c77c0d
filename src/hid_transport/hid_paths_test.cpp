#include "hid_transport/hid_paths.hpp"

#include <gtest/gtest.h>

namespace dz::hid_transport {
namespace {

const std::string kTypical =
    "\\\\?\\hid#vid_10d6&pid_1234&mi_00&col03#7&2b3c4d5e&0&0002#{4d1e55b2-f16f-11cf-88cb-001111000030}";

TEST(HidPaths, TypicalPath) {
  EXPECT_EQ(hid_collection_index(kTypical), 3u);
  EXPECT_EQ(physical_id_from_path(kTypical), "vid_10d6&pid_1234&mi_00#7&2b3c4d5e&0");
  EXPECT_EQ(short_hid_path(kTypical), "vid_10d6&pid_1234&mi_00&col03");

  std::string col01 = kTypical, other_port = kTypical;
  col01.replace(col01.find("col03"), 5, "col01");
  other_port.replace(other_port.find("7&2b3c4d5e"), 10, "7&99999999");
  EXPECT_EQ(physical_id_from_path(col01), physical_id_from_path(kTypical));
  EXPECT_NE(physical_id_from_path(other_port), physical_id_from_path(kTypical));
}

TEST(HidPaths, CollectionIndex) {
  struct Case {
    const char* path;
    std::optional<uint32_t> index;
  } cases[] = {
      {"a#vid_1&COL0A#x", 10},  {"a#vid_1&col+5#x", 5},    {"a#vid_1&COL-1#x", std::nullopt},
      {"a#vid_1&col3#x", std::nullopt}, {"a#vid_1#x", std::nullopt}, {"COL", std::nullopt},
      {"a&COLff", 255},          {"a&COL0COL12", std::nullopt},  // text up to the next COL is one byte
      {"a&COL\xc3\xa9", std::nullopt},  {"a&Col04&COL01", 4},     // the first COL decides
  };
  for (const auto& c : cases) EXPECT_EQ(hid_collection_index(c.path), c.index) << c.path;
  EXPECT_EQ(collection_sort_key("abc"), 4294967295u);
}

TEST(HidPaths, PhysicalIdAndShortForm) {
  struct Case {
    const char* path;
    const char* physical;
    const char* short_form;
  } cases[] = {
      // No COL: segment 1 is kept whole.
      {"p#vid_10d6&pid_1&mi_00#7&2b&0&0001#g", "vid_10d6&pid_1&mi_00#7&2b&0", "vid_10d6&pid_1&mi_00"},
      // One digit after &COL before '#': kept whole.
      {"p#vid_10d6&mi_00&COL3#7&2b&0&0001#g", "vid_10d6&mi_00&COL3#7&2b&0", "vid_10d6&mi_00&COL3"},
      // The last &COL only; case of other letters kept.
      {"p#VID_10D6&col01&Col02#i&0001#g", "VID_10D6&col01#i", "VID_10D6&col01&Col02"},
      // Five characters, or non-hexadecimal ones, after the last '&' of segment 2.
      {"p#v&col01#7&2b3c4d5e&0&12345#g", "v#7&2b3c4d5e&0&12345", "v&col01"},
      {"p#v&col01#7&2b3c4d5e&0&00zz#g", "v#7&2b3c4d5e&0&00zz", "v&col01"},
      {"a#b", "a#b", "b"},
      {"a#", "a#", ""},
      {"abc", "abc", "abc"},
      {"a#b#c", "b#c", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(physical_id_from_path(c.path), c.physical) << c.path;
    EXPECT_EQ(short_hid_path(c.path), c.short_form) << c.path;
  }
}

}  // namespace
}  // namespace dz::hid_transport
