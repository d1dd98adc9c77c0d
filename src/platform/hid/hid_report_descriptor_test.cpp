/*
 * Checks the descriptor reader from three sides: sample devices, hand-built descriptors that mix
 * global state, long items and nesting, and malformed input with its exact error text. The first
 * two go through one helper that compares the parsed collections with a table in order. The last
 * also parses input right at the limits, so that a limit moved by one in either direction shows
 * up.
 */
#include "platform/hid/hid_report_descriptor.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/hid/report_descriptors.hpp"

namespace dz::platform {
namespace {

using test_hid::DescriptorBuilder;

// The tables fill this by position, so the field order matters: page, usage, input IDs, then the
// three lengths.
struct Expected {
  uint16_t usage_page, usage;
  std::vector<uint8_t> input_ids;
  size_t input, output, feature;
};

void expect_collections(const std::vector<uint8_t>& bytes, bool numbered, const std::vector<Expected>& expected) {
  auto parsed = parse_report_descriptor(bytes);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->numbered_reports, numbered);
  // Must stop here on a mismatch, because the loop indexes both lists by the expected size.
  ASSERT_EQ(parsed->collections.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& c = parsed->collections[i];
    const auto& e = expected[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(c.usage_page, e.usage_page);
    EXPECT_EQ(c.usage, e.usage);
    EXPECT_EQ(c.input_report_ids, e.input_ids);
    EXPECT_EQ(c.input_report_length, e.input);
    EXPECT_EQ(c.output_report_length, e.output);
    EXPECT_EQ(c.feature_report_length, e.feature);
  }
}

// Lengths as Windows counts them: the longest report plus the report-ID byte.
TEST(HidReportDescriptor, ReadsTheCollectionsOfKnownDevices) {
  // The lengths include the ID byte, so 64 here means 63 data bytes. In the keyboard case below, 9
  // and 2 stand for 8 input bytes and 1 output byte.
  expect_collections(test_hid::receiver_descriptor(), true,
                     {{0xFF00, 1, {1}, 64, 64, 0},
                      {0x000C, 1, {2}, 64, 64, 0},
                      {0xFF90, 1, {3}, 1021, 1021, 0},
                      {0xFF82, 1, {4}, 1021, 1021, 0}});
  // Without report IDs a 64-byte report still counts the ID byte: 65.
  expect_collections(test_hid::single_collection_descriptor(), false, {{0xFF00, 1, {}, 65, 65, 0}});
  // Bit fields add up across items and round up to whole bytes.
  expect_collections(test_hid::keyboard_descriptor(), true, {{0x01, 0x06, {1}, 9, 2, 0}, {0x0C, 0x01, {2}, 3, 0, 0}});
}

TEST(HidReportDescriptor, GlobalStateLongItemsAndExtendedUsages) {
  DescriptorBuilder b;
  // A four-byte usage names its own page; a long item is skipped whole.
  b.usage_page(0x01).extended_usage(0xFF82, 0x0007).collection(1);
  // Five bytes in all: prefix, data size 2, tag and two data bytes. Were the size misread, the
  // items after it would be parsed from the wrong place.
  b.raw({0xFE, 0x02, 0x10, 0xAA, 0xBB});
  b.report_id(9).report_size(8).report_count(10).push();
  b.report_count(100).feature();   // feature report 9: 100 bytes
  b.pop().input();                 // Pop restores the count of 10
  b.report_id(10).output();        // output report 10: 10 bytes
  // Nested collections belong to the top-level one around them.
  b.collection(2).report_id(11).report_count(20).input().end_collection();
  b.end_collection();
  // Input is the longer of 10 and 20 bytes plus one, 21; output is 10 plus one, feature 100 plus
  // one. ID 10 is absent from the list because it has only an output report.
  expect_collections(b.bytes, true, {{0xFF82, 0x0007, {9, 11}, 21, 11, 101}});

  // Several reports of one kind: the longest decides.
  DescriptorBuilder two;
  two.usage_page(0xFF00).usage(1).collection(1).report_size(8);
  two.report_id(1).report_count(4).input().report_id(2).report_count(30).input();
  two.end_collection();
  expect_collections(two.bytes, true, {{0xFF00, 1, {1, 2}, 31, 0, 0}});
}

TEST(HidReportDescriptor, RefusesMalformedDescriptors) {
  // The page and usage take 5 bytes and each Collection 2, so the 33rd Collection starts at byte 5
  // + 32 * 2 = 69, the offset expected below.
  auto nested = [](int depth) {
    DescriptorBuilder b;
    b.usage_page(0xFF00).usage(1);
    for (int i = 0; i < depth; ++i) b.collection(1);
    for (int i = 0; i < depth; ++i) b.end_collection();
    return b.bytes;
  };
  // Offsets name the first byte of the refused item, not the end of the data. In the case built in
  // parts, one input of 40000 bytes fits, and the second brings the same report to 80000.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"truncated short item", {0x05, 0x01, 0x09}, "report descriptor: truncated item at byte 2"},
      {"truncated four-byte item", {0x07, 0x01, 0x02}, "report descriptor: truncated item at byte 0"},
      {"truncated long item", {0x05, 0x01, 0xFE, 0x05, 0x00, 0x01}, "report descriptor: truncated long item at byte 2"},
      {"long item without its header", {0xFE, 0x01}, "report descriptor: truncated long item at byte 0"},
      {"pop without push", DescriptorBuilder().usage_page(1).pop().bytes, "report descriptor: Pop without Push at byte 2"},
      {"nesting over 32", nested(33), "report descriptor: collections nested deeper than 32 at byte 69"},
      {"report over 64 KiB",
       DescriptorBuilder().usage_page(0xFF00).usage(1).collection().report_size(8).report_count(65537).input().bytes,
       "report descriptor: report 0 longer than 65536 bytes at byte 14"},
      {"report over 64 KiB in parts",
       DescriptorBuilder().collection().report_size(8).report_count(40000).input().input().end_collection().bytes,
       "report descriptor: report 0 longer than 65536 bytes at byte 9"},
      {"huge size times count",
       DescriptorBuilder().collection().sized(1, 0x7, 0xFFFFFFFF, 4).sized(1, 0x9, 0xFFFFFFFF, 4).input().bytes,
       "report descriptor: report 0 longer than 65536 bytes at byte 12"},
      {"end collection without collection", DescriptorBuilder().end_collection().bytes,
       "report descriptor: End Collection without Collection at byte 0"},
      {"collection left open", DescriptorBuilder().collection().bytes,
       "report descriptor: 1 collection(s) not closed at the end"},
      {"report id 0", DescriptorBuilder().collection().sized(1, 0x8, 0, 1).bytes,
       "report descriptor: invalid Report ID 0 at byte 2"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_report_descriptor(c.bytes);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    // The whole text is compared, so rewording an error in the reader means changing it here as
    // well.
    EXPECT_EQ(parsed.error(), c.error) << c.name;
  }
  // Exactly 32 levels and exactly 64 KiB are still fine.
  EXPECT_TRUE(parse_report_descriptor(nested(32)).has_value());
  // 65536 bytes are 524288 bits, equal to the limit and therefore accepted; the ID byte is added
  // afterwards and makes the length 65537.
  auto largest = DescriptorBuilder().usage_page(0xFF00).usage(1).collection().report_size(8).report_count(65536).input();
  auto parsed = parse_report_descriptor(largest.end_collection().bytes);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->collections[0].input_report_length, 65537u);
  // Empty input is valid: no item is read, no collection is open, and the list stays empty.
  EXPECT_TRUE(parse_report_descriptor({}).has_value());
}

}  // namespace
}  // namespace dz::platform
