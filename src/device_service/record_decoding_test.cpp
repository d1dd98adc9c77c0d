// The decoders of the device's reply items and the JSON forms of the records.
#include <gtest/gtest.h>

#include "device_service/device_tree.hpp"
#include "device_service/device_version.hpp"
#include "device_service/pair_info.hpp"
#include "device_service/rf_pair.hpp"
#include "device_service/serial_number.hpp"
#include "device_service/upgrade_state.hpp"

namespace dz::device_service {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds one TLV record as the device sends it: type with the low byte first, one length byte,
// then the value. The length has a single byte, so a value must stay below 256 bytes.
Bytes item(uint16_t type, Bytes value) {
  Bytes out{static_cast<uint8_t>(type & 0xFF), static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(value.size())};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// Joins records into one payload, for the cases that depend on the order or number of items.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(DeviceTreeDecoding, NodesAndTheirLogText) {
  // The first byte is the count. Two five-byte nodes follow: target 2 with battery 0x50, which is
  // 80, and target 3 with FF for both battery and charging, which must come out as unset.
  const auto nodes = decode_tree_nodes(item(0x0100, {0x02, 0x02, 0x01, 0x01, 0x50, 0x00, 0x03, 0x01, 0x00, 0xFF, 0xFF}));
  const std::vector<DeviceTreeNode> expected{{2, "TX1", true, true, 80, false},
                                             {3, "TX2", true, false, std::nullopt, std::nullopt}};
  EXPECT_EQ(nodes, expected);
  EXPECT_EQ(tree_nodes_log_text(nodes),
            (std::vector<std::string>{"TX1 present=1 online=1 battery=80% charging=0",
                                      "TX2 present=1 online=0 battery=n/a charging=n/a"}));
  // Comparing the compact text fixes the member order as well as the null for unset values.
  EXPECT_EQ(to_compact(to_json(nodes[1])),
            R"({"target":3,"name":"TX2","present":true,"online":false,"battery":null,"charging":null})");
}

TEST(DeviceTreeDecoding, CountsLengthsAndSeveralItems) {
  // n = 3 with room for two nodes only.
  EXPECT_EQ(decode_tree_nodes(item(0x0100, {3, 2, 1, 1, 50, 1, 3, 1, 1, 60, 2})).size(), 2u);
  // Count 0, a value shorter than one node, and an unknown target named LOCAL.
  EXPECT_TRUE(decode_tree_nodes(item(0x0100, {0, 2, 1, 1, 50, 1})).empty());
  // The count claims one node, but four of its five bytes are there, so nothing is decoded.
  EXPECT_TRUE(decode_tree_nodes(item(0x0100, {1, 2, 1, 1, 50})).empty());
  // The 0x0010 item is passed over, and the nodes of both tree items land in one list in payload
  // order. Charging byte 7 reads as true, and target 9 has no name of its own.
  const auto two_items =
      decode_tree_nodes(concat({item(0x0010, {40}), item(0x0100, {1, 6, 1, 1, 90, 7}), item(0x0100, {1, 9, 0, 0, 0, 0})}));
  ASSERT_EQ(two_items.size(), 2u);
  EXPECT_EQ(two_items[0].name, "BOX");
  EXPECT_EQ(two_items[0].charging, true);
  EXPECT_EQ(two_items[1].name, "LOCAL");
  // A truncated item ends the walk.
  EXPECT_TRUE(decode_tree_nodes(concat({Bytes{0x00, 0x01, 0x20, 1}, item(0x0100, {1, 2, 1, 1, 1, 1})})).empty());
}

TEST(PairTableDecoding, AccessCodeByteOrderAndNullCodes) {
  // Count 1, then target 2, slot 1, the flags paired, online, audioReady and dataReady, and the
  // access code with its low byte first.
  const auto entries = decode_pair_table(Bytes{1, 0x02, 0x01, 0x01, 0x01, 0x01, 0x00, 0x78, 0x56, 0x34, 0x12});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(to_compact(to_json(entries[0])),
            R"({"target":2,"name":"TX1","slot":1,"paired":true,"online":true,"audioReady":true,)"
            R"("dataReady":false,"accessCode":"0x12345678"})");
  // Filling the code with 00 or FF gives 0 or 0xFFFFFFFF. The entry itself is kept; it just has no
  // code.
  for (uint8_t fill : {0x00, 0xFF}) {
    const auto none = decode_pair_table(Bytes{1, 0x02, 0x01, 0x01, 0x01, 0x01, 0x00, fill, fill, fill, fill});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_FALSE(none[0].accessCode);
  }
  EXPECT_TRUE(decode_pair_table(Bytes{}).empty());
  // A count of 0 wins even though a whole entry follows it.
  EXPECT_TRUE(decode_pair_table(Bytes{0, 2, 1, 1, 1, 1, 0, 1, 2, 3, 4}).empty());
  // Nine bytes follow the count, one short of an entry.
  EXPECT_TRUE(decode_pair_table(Bytes{1, 2, 1, 1, 1, 1, 0, 1, 2, 3}).empty());
  // The count is capped by the bytes present.
  EXPECT_EQ(decode_pair_table(Bytes{4, 2, 1, 1, 1, 1, 0, 1, 2, 3, 4, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0}).size(), 2u);
}

TEST(VersionDecoding, TextsNumbersAndDisplay) {
  // The name loses its leading blanks and trailing NULs. The number is 00 04 01 00 with the low
  // byte first: 0x00010400, or 65536 + 1024 = 66560.
  const auto named = decode_version_reply(
      concat({item(5, {' ', ' ', '1', '.', '4', '.', '0', 0, 0}), item(2, {0x00, 0x04, 0x01, 0x00})}));
  EXPECT_EQ(named.versionName, "1.4.0");
  EXPECT_EQ(named.versionDisplay, "1.4.0");
  EXPECT_EQ(named.versionCode, 66560u);
  EXPECT_EQ(named.source, "rq52");

  // Without a name the display comes from the number: 0x00010203 splits into 1, 2 and 3.
  const auto numbered = decode_version_reply(item(2, {0x03, 0x02, 0x01, 0x00}));
  EXPECT_FALSE(numbered.versionName);
  EXPECT_EQ(numbered.versionDisplay, "V1.2.3");

  // 7 in the top byte is 7 * 2^24 = 117440512. The number is kept in the record, but its low 24
  // bits are zero, so the display has no version to show.
  const auto top_byte_only = decode_version_reply(item(2, {0, 0, 0, 7}));
  EXPECT_EQ(top_byte_only.versionCode, 117440512u);
  EXPECT_EQ(top_byte_only.versionDisplay, "未知");

  // The second serial number is blank after trimming and must not replace "SN1", and a three-byte
  // version number is ignored. The capability bytes 80 02 00 00 give 0x280 = 640, which is 128 +
  // 512.
  const auto sn_kept = decode_version_reply(concat({item(1, {'S', 'N', '1'}), item(1, {0, ' ', 0}),
                                                    item(2, {1, 2, 3}), item(3, {4}), item(4, {0x80, 0x02, 0, 0})}));
  EXPECT_EQ(sn_kept.sn, "SN1");
  EXPECT_FALSE(sn_kept.versionCode);
  EXPECT_EQ(sn_kept.protocolVersion, 4);
  EXPECT_EQ(sn_kept.capabilities, kCapabilityRfPairing | kCapabilityUiCapture);

  // An empty payload still gives a full record with null members, not an error.
  const auto empty = decode_version_reply({});
  EXPECT_EQ(to_compact(to_json(empty)),
            R"({"versionCode":null,"versionName":null,"versionDisplay":"未知","sn":null,"source":"rq52",)"
            R"("protocolVersion":null,"capabilities":null})");
}

TEST(VersionDecoding, DisplayText) {
  // U+3000 is a wide space outside ASCII, so this needs the Unicode form of trimming. The name
  // also wins over the valid number beside it.
  EXPECT_EQ(version_display_text(std::string("\u3000 2.0 \t"), 0x10203), "2.0");
  // A blank name counts as none, and 0xA0000 has 10 in its major byte.
  EXPECT_EQ(version_display_text(std::string("  "), 0xA0000), "V10.0.0");
  EXPECT_EQ(version_display_text(std::nullopt, std::nullopt), "未知");
}

TEST(UpgradeStateDecoding, FieldsByValueLength) {
  Bytes value(18);
  // Byte i holds i + 1, so an expected number tells which byte, counted from one, a field was read
  // from.
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i + 1);
  // Cuts the value to its first n bytes to show which fields appear at that length; the requested
  // target is 1.
  const auto of_length = [&](size_t n) {
    return decode_upgrade_state(1, item(0x0110, Bytes(value.begin(), value.begin() + static_cast<ptrdiff_t>(n))));
  };
  // The second byte is the target and replaces the requested 1 with 2; the third is the phase.
  // Progress has no byte here and stays 0.
  const auto three = decode_upgrade_state(1, item(0x0110, {0x00, 0x02, 0x01}));
  EXPECT_EQ(to_compact(to_json(three)),
            R"({"target":2,"phase":1,"progress":0,"message":"receiving","elapsedMs":null,"timeoutMs":null,)"
            R"("txOnlineMap":null,"targetMap":null,"successMap":null,"failMap":null,"errorCode":null,"source":"rq52"})");
  const auto twelve = of_length(12);
  // Bytes 5 to 8 with the low byte first; the timeout follows in bytes 9 to 12.
  EXPECT_EQ(twelve.elapsedMs, 0x08070605u);
  EXPECT_EQ(twelve.timeoutMs, 0x0C0B0A09u);
  EXPECT_FALSE(twelve.txOnlineMap);
  const auto fourteen = of_length(14);
  // Bytes 13 and 14. The target map starts at byte 15 and is still absent at this length.
  EXPECT_EQ(fourteen.txOnlineMap, 13);
  EXPECT_EQ(fourteen.errorCode, 14);
  EXPECT_FALSE(fourteen.targetMap);
  const auto seventeen = of_length(17);
  EXPECT_EQ(seventeen.targetMap, 15);
  // Byte 17 is the success map; the fail map needs byte 18, so it appears one length later.
  EXPECT_EQ(seventeen.successMap, 17);
  EXPECT_FALSE(seventeen.failMap);
  EXPECT_EQ(of_length(18).failMap, 18);
  // A one-byte value keeps the requested target; phase 0 and 9 are idle.
  EXPECT_EQ(of_length(1).target, 1);
  EXPECT_EQ(decode_upgrade_state(1, item(0x0110, {0, 2, 9})).message, "idle");
}

TEST(UpgradeStateDecoding, LegacyStateWithoutAnItem) {
  // With no 0x0110 item the first payload byte is taken as the phase, and the target is the
  // requested one. The message stays "idle" here even for phase 3, which reads as "success" when
  // it comes in an item.
  const auto legacy = decode_upgrade_state(3, Bytes{0x03});
  EXPECT_EQ(legacy.target, 3);
  EXPECT_EQ(legacy.phase, 3);
  EXPECT_EQ(legacy.message, "idle");
  EXPECT_EQ(legacy.source, "legacy");
  // An empty payload gives phase 0 rather than an error.
  EXPECT_EQ(decode_upgrade_state(3, {}).phase, 0);
  // A first item claiming more bytes than remain ends the walk.
  EXPECT_EQ(decode_upgrade_state(3, concat({Bytes{0x10, 0x00, 0x20, 0x01}, item(0x0110, {0, 2, 1})})).source,
            "legacy");
  // The upgrade item is found behind another item. Its fourth byte is the progress.
  const auto after_battery = decode_upgrade_state(3, concat({item(0x0010, {50}), item(0x0110, {0, 4, 3, 100})}));
  EXPECT_EQ(after_battery.message, "success");
  EXPECT_EQ(after_battery.progress, 100);
}

TEST(SmallRequests, RfPayloadAndSerialNumberCut) {
  // Type 0x0120 with the low byte first, length 3, then the three arguments with false as 0.
  EXPECT_EQ(rf_pair_payload(1, 2, false), (std::array<uint8_t, 6>{0x20, 0x01, 0x03, 0x01, 0x02, 0x00}));
  EXPECT_EQ(to_compact(to_json(RfPairResult{2, 3, 0, true})), R"({"target":2,"action":3,"slot":0,"clearFirst":true})");
  // Eighteen letters are cut to the first 16 bytes, A to P.
  EXPECT_EQ(serial_number_bytes("ABCDEFGHIJKLMNOPQR"), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(serial_number_bytes(""), "");
  // Fifteen ASCII bytes and a three-byte character: the character is not split.
  EXPECT_EQ(serial_number_bytes("ABCDEFGHIJKLMNO中"), "ABCDEFGHIJKLMNO");
  // Thirteen ASCII bytes and a three-byte character fill the 16 bytes exactly, so nothing is cut.
  EXPECT_EQ(serial_number_bytes("ABCDEFGHIJKLM中"), "ABCDEFGHIJKLM中");
}

}  // namespace
}  // namespace dz::device_service
