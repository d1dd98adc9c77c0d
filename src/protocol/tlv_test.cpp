#include "protocol/tlv.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace dz::protocol {
namespace {

TEST(Tlv, ParseCasesAsJson) {
  struct Case {
    std::vector<uint8_t> payload;
    const char* json;
  } cases[] = {
      {{0x05, 0x00, 0x01, 0x2A},
       R"({"rawTlvs":{"0x0005":[42]},"battery":null,"protocolVersion":null,"capabilities":null})"},
      {{0x10, 0x00, 0x01, 0x50, 0x03, 0x00, 0x01, 0x02},
       R"({"rawTlvs":{"0x0003":[2],"0x0010":[80]},"battery":80,"protocolVersion":2,"capabilities":null})"},
      {{0x04, 0x00, 0x02, 0x01, 0x02},
       R"({"rawTlvs":{"0x0004":[1,2]},"battery":null,"protocolVersion":null,"capabilities":null})"},
      {{0x10, 0x00, 0x05, 0x01, 0x02},
       R"({"rawTlvs":{},"battery":null,"protocolVersion":null,"capabilities":null})"},
      // A later empty battery item clears the value but stays in the map.
      {{0x10, 0x00, 0x01, 0x32, 0x10, 0x00, 0x00},
       R"({"rawTlvs":{"0x0010":[]},"battery":null,"protocolVersion":null,"capabilities":null})"},
      // Capabilities: first four bytes little-endian; a later short item keeps the value.
      {{0x04, 0x00, 0x05, 0x80, 0x02, 0x00, 0x00, 0xFF, 0x04, 0x00, 0x01, 0x09},
       R"({"rawTlvs":{"0x0004":[9]},"battery":null,"protocolVersion":null,"capabilities":640})"},
      // Keys follow the type's numeric order, not the payload's order.
      {{0x10, 0x01, 0x00, 0x01, 0x00, 0x00},
       R"({"rawTlvs":{"0x0001":[],"0x0110":[]},"battery":null,"protocolVersion":null,"capabilities":null})"},
      // A whole item before a truncated one is kept.
      {{0x03, 0x00, 0x01, 0x04, 0x07, 0x00, 0x09, 0x01},
       R"({"rawTlvs":{"0x0003":[4]},"battery":null,"protocolVersion":4,"capabilities":null})"},
      {{}, R"({"rawTlvs":{},"battery":null,"protocolVersion":null,"capabilities":null})"},
      {{0x10}, R"({"rawTlvs":{},"battery":null,"protocolVersion":null,"capabilities":null})"},
      {{0x10, 0x00}, R"({"rawTlvs":{},"battery":null,"protocolVersion":null,"capabilities":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(parse_tlv_info(c.payload)).dump(), c.json);
  }
}

TEST(Tlv, BuildCutsTheValueToMax) {
  std::vector<uint8_t> value(20);
  std::iota(value.begin(), value.end(), 0x30);
  auto item = build_tlv(1, value, 16);
  ASSERT_EQ(item.size(), 19u);
  EXPECT_EQ(item[0], 0x01);
  EXPECT_EQ(item[1], 0x00);
  EXPECT_EQ(item[2], 0x10);
  EXPECT_TRUE(std::equal(item.begin() + 3, item.end(), value.begin()));

  auto short_item = build_tlv(0x0110, std::vector<uint8_t>{1, 2}, 16);
  EXPECT_EQ(short_item, (std::vector<uint8_t>{0x10, 0x01, 0x02, 1, 2}));
  // What is built parses back.
  auto parsed = parse_tlv_items(short_item);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].type, 0x0110);
  EXPECT_EQ(parsed[0].value, (std::vector<uint8_t>{1, 2}));
}

}  // namespace
}  // namespace dz::protocol
