// The legacy OTA rules that need no device: report layouts, the event
// parser, sibling paths, candidate orderings, the data plan, versions and
// labels.
#include <gtest/gtest.h>

#include <cstdlib>

#include "hid_transport/hid_device_entry.hpp"
#include "protocol/frame.hpp"
#include "upgrade_service/legacy_ota_reports.hpp"
#include "upgrade_service/legacy_ota_session.hpp"
#include "upgrade_service/legacy_ota_start.hpp"
#include "upgrade_service/legacy_ota_transfer.hpp"
#include "upgrade_service/upgrade_driver.hpp"

namespace dz::upgrade {
namespace {

// Takes ints so that the tests can list plain literals; each is cut to its low 8 bits.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Direct and relayed starts share the 0x55 0x55 prefix, with the index in byte 2. Byte 3 is 1 for
// the relayed normal start but 0 in the window report, so the two are not interchangeable. The
// parallel report starts with 0x55 0x56 and has its target map in byte 4.
TEST(LegacyOtaReports, CommandReports) {
  EXPECT_EQ(start_report(0), [] { auto r = std::vector<uint8_t>(64, 0); r[0] = r[1] = 0x55; return r; }());
  auto relayed = start_report(2);
  EXPECT_EQ(std::vector<uint8_t>(relayed.begin(), relayed.begin() + 5), bytes({0x55, 0x55, 2, 1, 0}));
  auto window = window_start_report(2);
  EXPECT_EQ(std::vector<uint8_t>(window.begin(), window.begin() + 4), bytes({0x55, 0x55, 2, 0}));
  auto parallel = parallel_start_report(0x0B);
  EXPECT_EQ(std::vector<uint8_t>(parallel.begin(), parallel.begin() + 8), bytes({0x55, 0x56, 1, 3, 0x0B, 0, 1, 0}));
  EXPECT_EQ(high_speed_switch_report().size(), 64u);

  std::vector<uint8_t> chunk{9, 8, 7};
  // An unframed chunk gets one leading byte. A framed one also carries its length, low byte first:
  // 3 bytes of data give 3, 0.
  EXPECT_EQ(*data_report(chunk, false), bytes({0x41, 9, 8, 7}));
  EXPECT_EQ(*data_report(chunk, true), bytes({0x41, 3, 0, 9, 8, 7}));
  // 65536 is one more than the 16-bit length field can hold, so framing must fail rather than
  // write a length of 0.
  std::vector<uint8_t> huge(65536, 1);
  EXPECT_EQ(data_report(huge, true).error(), "write_data_failed: framed chunk too large 65536");
}

// The same leading bytes are read differently depending on the report's length, so each layout is
// tested with its own size.
TEST(LegacyOtaReports, EventLayouts) {
  auto padded = [](std::vector<uint8_t> b, size_t n) {
    b.resize(n, 0);
    return b;
  };
  // Bytes 5 and 6 hold the packet length, low byte first: 0xFC, 0x03 is 0x03FC = 1020. Byte 3 is
  // proto, byte 4 usb_mode, byte 7 the ready index and byte 8 the flags.
  auto ready = parse_legacy_input(padded(bytes({0x55, 0x02, 0x01, 0x02, 0x01, 0xFC, 0x03, 0x00, 0x01}), 64));
  ASSERT_EQ(ready.kind, LegacyInput::Kind::Event);
  LegacyOtaEvent want{.kind = 2, .status = 1, .packet_len = 1020, .proto = 2, .usb_mode = 1, .ready_ota_index = 0,
                      .flags = 1};
  EXPECT_EQ(ready.event, want);

  // A packet length of 0 is reported as absent, which lets the data plan use the session's
  // fallback length.
  auto no_len = parse_legacy_input(padded(bytes({0x55, 0x02, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01}), 64));
  EXPECT_FALSE(no_len.event.packet_len);

  // In nine bytes the maps sit at 4 and 5, the packet length moves to 6 and 7, and the last byte
  // is the target map. Flags and error code have no place here and must stay unset.
  auto nine = parse_legacy_input(bytes({0x55, 0x03, 1, 2, 0x03, 0x00, 0xFC, 0x03, 0x03}));
  EXPECT_EQ(nine.event.proto, 2);
  EXPECT_EQ(nine.event.success_map, 3);
  EXPECT_EQ(nine.event.fail_map, 0);
  EXPECT_EQ(nine.event.packet_len, 1020);
  EXPECT_EQ(nine.event.target_map, 3);
  EXPECT_FALSE(nine.event.flags);
  EXPECT_FALSE(nine.event.error_code);

  // Three bytes are enough for kind and status; the optional fields stay empty. Two bytes, as
  // tested below, are no event.
  auto three = parse_legacy_input(bytes({0x55, 0x02, 0x01}));
  EXPECT_EQ(three.event, (LegacyOtaEvent{.kind = 2, .status = 1}));

  // In eleven bytes, 5 to 8 are the received count, low byte first: 0x00, 0x10, 0, 0 is 4096. The
  // target map and the error code follow.
  auto parallel = parse_legacy_input(bytes({0x55, 0x04, 0x01, 0x03, 0x00, 0x00, 0x10, 0x00, 0x00, 0x0F, 0x00}));
  EXPECT_EQ(parallel.event, (LegacyOtaEvent{.kind = 4, .status = 1, .rx_bytes = 4096, .success_map = 3, .fail_map = 0,
                                            .target_map = 15, .error_code = 0}));

  EXPECT_EQ(parse_legacy_input(bytes({0xA5, 0x02, 0x01})).kind, LegacyInput::Kind::Nothing);
  EXPECT_EQ(parse_legacy_input(bytes({0x55, 0x02})).kind, LegacyInput::Kind::Nothing);
}

// A 64-byte device frame can start with the same 0x55 0x01 as a finish event. The checksum over
// the first 62 bytes, stored low byte first in the last two, tells them apart; without that check
// an ordinary frame could end a transfer as finished.
TEST(LegacyOtaReports, DeviceFrameIsNoFinishEvent) {
  std::vector<uint8_t> frame(64, 0);
  frame[0] = 0x55;
  frame[1] = 0x01;
  frame[2] = 0x02;
  frame[6] = 10;
  uint16_t crc = protocol::crc16_ccitt_false(std::span<const uint8_t>(frame).first(62));
  frame[62] = static_cast<uint8_t>(crc);
  frame[63] = static_cast<uint8_t>(crc >> 8);
  auto as_frame = parse_legacy_input(frame);
  EXPECT_EQ(as_frame.kind, LegacyInput::Kind::DeviceFrame);
  EXPECT_EQ(as_frame.frame_command, 2);
  // One flipped checksum bit, with all else equal, turns the frame into a finish event.
  frame[63] ^= 1;
  auto as_event = parse_legacy_input(frame);
  ASSERT_EQ(as_event.kind, LegacyInput::Kind::Event);
  EXPECT_EQ(as_event.event.kind, kEventFinish);
}

// The sibling path gets the new two-digit collection number, and the four digits before the "#{"
// become that number less one: col03 goes with 0002. The tag keeps its letter case. A path without
// the tag, or with no digits after it, has no sibling.
TEST(LegacyOtaReports, RelatedPaths) {
  const std::string col01 = R"(\\?\hid#vid_10d6&pid_1234&mi_00&col01#7&2b3c4d5e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
  EXPECT_EQ(related_hid_path(col01, 3),
            R"(\\?\hid#vid_10d6&pid_1234&mi_00&col03#7&2b3c4d5e&0&0002#{4d1e55b2-f16f-11cf-88cb-001111000030})");
  EXPECT_EQ(related_hid_path("HID#VID_1&PID_2&Col02#x", 4), "HID#VID_1&PID_2&Col04#x");
  EXPECT_FALSE(related_hid_path("hid#vid_1&pid_2#x", 3));
  EXPECT_FALSE(related_hid_path("hid#vid_1&pid_2&COL", 3));
  // For collection 0 the trailing number stays 0000 instead of wrapping below zero.
  EXPECT_EQ(related_hid_path("a&col05#b&0000#{g}", 0), "a&col00#b&0000#{g}");
}

// Exactly four characters after the tag are read as hex, and a leading plus sign may be one of
// them: "+12F" gives 0x12F. A bad digit or a shorter rest gives nothing.
TEST(LegacyOtaSession, PathIds) {
  EXPECT_EQ(hex_after_tag("VID_10D6&", "VID_"), 0x10D6);
  EXPECT_EQ(hex_after_tag("VID_+12F", "VID_"), 0x12F);
  EXPECT_FALSE(hex_after_tag("VID_10G6", "VID_"));
  EXPECT_FALSE(hex_after_tag("VID_10D", "VID_"));
  EXPECT_EQ(vid_pid_from_path(R"(\\?\hid#vid_10d6&pid_1234&col01#x)"), (std::pair<uint16_t, uint16_t>{0x10D6, 0x1234}));
  EXPECT_FALSE(vid_pid_from_path("hid#pid_1234"));
  // A path with neither ids nor a collection still yields one candidate, with zero ids and the
  // usage page 0xFF00, so callers have something to try.
  auto single = legacy_fallback_candidates("plain-path", 1);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].usage_page, 0xFF00);
  EXPECT_EQ(single[0].id, "0000:0000:plain-path");
}

// One collection path expands to four candidates, and target 3 labels them all "TX USB". Sorting
// puts page 0xFF90 first, then 0xFF82, then the two 0xFF00 entries, led by col01.
TEST(LegacyOtaSession, FallbackCandidatesAndOrder) {
  const std::string col02 = R"(\\?\hid#vid_10d6&pid_1234&mi_00&col02#7&2b&0&0001#{g})";
  auto candidates = legacy_fallback_candidates(col02, 3);
  ASSERT_EQ(candidates.size(), 4u);
  std::stable_sort(candidates.begin(), candidates.end(), order_legacy_candidates);
  std::vector<std::pair<uint16_t, std::string>> got;
  for (const auto& c : candidates) got.emplace_back(c.usage_page, c.source);
  EXPECT_EQ(got, (std::vector<std::pair<uint16_t, std::string>>{
                     {0xFF90, "TX USB"}, {0xFF82, "TX USB"}, {0xFF00, "TX USB"}, {0xFF00, "TX USB"}}));
  EXPECT_NE(candidates[2].path.find("col01"), std::string::npos);

  // The vendor page wins although its collection number is higher. Between entries that differ
  // just in path, the reference path wins over the lower collection. The reversed call must be
  // false, as a sort needs a strict order.
  HidDeviceEntry low, vendor, reference;
  low.path = "a&col01#x";
  low.usage_page = 0x000C;
  reference = low;
  reference.path = "a&col02#x";
  vendor.path = "a&col05#x";
  vendor.usage_page = 0xFF82;
  EXPECT_TRUE(order_preferred_candidates(vendor, low, reference.path));
  EXPECT_TRUE(order_preferred_candidates(reference, low, reference.path));
  EXPECT_FALSE(order_preferred_candidates(low, reference, reference.path));
}

// Both variables get the same word in each case, which shows that the on-words and off-words don't
// overlap and that an unknown word such as "maybe" sets neither. They are unset at the end so that
// later tests in the process don't inherit them.
TEST(LegacyOtaSession, EnvironmentWords) {
  struct Case {
    const char* value;
    bool stable, fast_off;
  };
  for (const Case& c : std::vector<Case>{{" Yes ", true, false}, {"OFF", false, true}, {" off\t", false, true},
                                         {"maybe", false, false}, {"enabled", true, false}, {"0", false, true},
                                         {"1", true, false}}) {
    ::setenv("DEZIZOVAV_RX_STABLE_OTA", c.value, 1);
    ::setenv("DEZIZOVAV_RX_FAST_OTA_SWITCH", c.value, 1);
    EXPECT_EQ(rx_stable_ota_enabled(), c.stable) << c.value;
    EXPECT_EQ(rx_fast_ota_switch_disabled(), c.fast_off) << c.value;
  }
  ::unsetenv("DEZIZOVAV_RX_STABLE_OTA");
  ::unsetenv("DEZIZOVAV_RX_FAST_OTA_SWITCH");
  EXPECT_FALSE(rx_stable_ota_enabled());
  EXPECT_FALSE(rx_fast_ota_switch_disabled());
}

// Framing takes 2 bytes from each chunk: 1020 becomes 1018 and 63 becomes 61. Relay framing also
// fits whole 237-byte units, so 1020 gives 948 = 4 * 237.
TEST(LegacyOtaTransfer, DataPlans) {
  struct Case {
    const char* name;
    uint8_t ota_index;
    bool rx_stable;
    LegacyOtaEvent ready;
    uint64_t payload;
    uint64_t selected, chunk, wire;
    bool framed, relay_framed;
  };
  // Unframed payloads are padded to fill both whole chunks and 1536-byte blocks: 130560 is 128 *
  // 1020 and 85 * 1536, and 32256 is 512 * 63 and 21 * 1536. Relay-framed ones are padded to units
  // of 237, so 1000 becomes 5 * 237 = 1185. Direct framed payloads keep their size, and an empty
  // payload stays 0.
  const std::vector<Case> cases{
      {"v1 high speed", 0, false, {.kind = 2, .packet_len = 1020, .proto = 1, .usb_mode = 1}, 100000, 1020, 1020, 130560, false, false},
      {"v2 high speed", 0, false, {.kind = 2, .packet_len = 1020, .proto = 2, .usb_mode = 1}, 100000, 1020, 1018, 100000, true, false},
      {"low speed", 0, false, {.kind = 2, .packet_len = 512, .proto = 1, .usb_mode = 1}, 10000, 63, 63, 32256, false, false},
      {"usb mode 0", 0, false, {.kind = 2, .packet_len = 1020, .proto = 1, .usb_mode = 0}, 10000, 63, 63, 32256, false, false},
      {"relay framed short", 2, false, {.kind = 2, .packet_len = 512, .proto = 2, .flags = 1}, 1000, 63, 61, 1185, true, true},
      {"relay framed long", 2, false, {.kind = 2, .packet_len = 1020, .proto = 2, .flags = 1}, 237, 1020, 948, 237, true, true},
      {"relay unframed", 2, false, {.kind = 2, .packet_len = 1020, .proto = 2, .flags = 0}, 1020, 1020, 1020, 1536 * 85, false, false},
      {"rx stable", 0, true, {.kind = 2, .packet_len = 1020, .proto = 2, .usb_mode = 1}, 61, 63, 61, 61, true, false},
      {"no packet length", 2, false, {.kind = 2, .proto = 1}, 0, 1020, 1020, 0, false, false},
  };
  for (const auto& c : cases) {
    LegacyOtaSession s;
    s.ota_index = c.ota_index;
    s.rx_stable = c.rx_stable;
    // Set to 1020 in every case, so a selected length of 63 can't have come from the fallback;
    // just the case without a packet length uses it.
    s.fallback_len = 1020;
    auto p = plan_legacy_data(s, c.ready, c.payload);
    EXPECT_EQ(p.selected_len, c.selected) << c.name;
    EXPECT_EQ(p.chunk_len, c.chunk) << c.name;
    EXPECT_EQ(p.wire_bytes, c.wire) << c.name;
    EXPECT_EQ(p.framed, c.framed) << c.name;
    EXPECT_EQ(p.relay_framed, c.relay_framed) << c.name;
  }
}

// The pairs straddle the rounding steps: 1615 * 26 = 41990 is below 42000 and adds nothing, while
// 1616 * 26 = 42016 adds 1. The largest value checks that the clamp comes before the
// multiplication.
TEST(LegacyOtaStart, ErasePercents) {
  for (auto [elapsed, percent] : std::vector<std::pair<uint64_t, int>>{
           {0, 2}, {600, 2}, {1615, 2}, {1616, 3}, {21000, 15}, {41999, 27}, {42000, 28}, {60000, 28},
           {UINT64_MAX, 28}}) {
    EXPECT_EQ(erase_progress_percent(elapsed), percent) << elapsed;
  }
}

TEST(LegacyOtaTransfer, PercentsAndPathOrders) {
  // The share sent is spread from the starting percent up to 95: 5 + 90 / 2 = 50, and 30 + 65 / 3
  // rounds down to 51.
  EXPECT_EQ(data_percent(5, 5000, 10000), 50);
  EXPECT_EQ(data_percent(5, 10000, 10000), 95);
  EXPECT_EQ(data_percent(30, 1, 3), 51);
  std::vector<std::string> paths{"x&col02", "x&col04", "x", "x&col01", "x&col03"};
  auto by_collection = paths;
  // Commands and data want different orders: collections 3, 1, 2, 4 here, but 4 first for the
  // transfer. A path without a collection goes last in both.
  order_ota_paths_by_collection(by_collection);
  EXPECT_EQ(by_collection, (std::vector<std::string>{"x&col03", "x&col01", "x&col02", "x&col04", "x"}));
  order_transfer_paths(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"x&col04", "x&col03", "x&col01", "x&col02", "x"}));
}

TEST(UpgradeDriver, Versions) {
  // Each run of digits becomes a part, so the "rc2" suffix adds a 2. Text without digits, or a
  // number too large for 64 bits, gives nothing.
  EXPECT_EQ(parse_version_parts(" v1.10-rc2 "), (std::vector<uint64_t>{1, 10, 2}));
  EXPECT_FALSE(parse_version_parts("beta"));
  EXPECT_FALSE(parse_version_parts("1.99999999999999999999"));
  struct Case {
    std::optional<std::string> fw_name, fw_code, dev_name;
    std::optional<uint32_t> dev_code;
    VersionCompare want;
  };
  // Names are compared part by part as numbers, so 1.10 is above 1.9, and missing parts count as
  // 0. When the names can't be compared, the codes decide; they may be hex with 0x or decimal:
  // 66052 is one above 66051 = 0x010203.
  for (const auto& c : std::vector<Case>{
           {"1.10", std::nullopt, "1.9", std::nullopt, VersionCompare::kUpgrade},
           {"v1.2", std::nullopt, "1.2.0", std::nullopt, VersionCompare::kSame},
           {"1.2", std::nullopt, "1.3", std::nullopt, VersionCompare::kDowngrade},
           {std::nullopt, "0x010203", std::nullopt, 0x010203, VersionCompare::kSame},
           {"beta", "66052", "1.2.3", 66051, VersionCompare::kUpgrade},
           {"beta", std::nullopt, "1.2.3", std::nullopt, VersionCompare::kUnknown},
       }) {
    EXPECT_EQ(compare_firmware_version(c.fw_name, c.fw_code, c.dev_name, c.dev_code), c.want)
        << c.fw_name.value_or("-") << " vs " << c.dev_name.value_or("-");
  }
}

// The result is the marker's place in the marker list, not its position in the text:
// write_data_failed starts at offset 2 here yet yields 5. A ready timeout matches no marker.
TEST(UpgradeDriver, RetryMarkersAndTexts) {
  EXPECT_EQ(find_retry_marker("x write_data_failed y"), 5u);
  EXPECT_EQ(find_retry_marker("读取升级状态失败：ReadFile failed: 1167"), 0u);
  EXPECT_FALSE(find_retry_marker("wait_ready_timeout: 等待设备升级响应超时，请重新连接后重试"));
  EXPECT_EQ(find_retry_marker("high_speed_window_missed: open_command_channel_failed: p: e"), 3u);
  EXPECT_EQ(combine_retry_error("first", "second"), "second; first failure: first");
}

// The "63B" in a label is replaced by the size really used; a label without one gets the size
// appended. Each path is cut to the part that names its interface, and a missing first write time
// shows as n/a.
TEST(UpgradeDriver, PathLabels) {
  LegacyOtaTransferReport r{1020, 42, "\\\\?\\hid#ready&col03#z", "\\\\?\\hid#data&col04#z", 7};
  EXPECT_EQ(upgrade_path_label("Legacy HID Col OTA 63B (p)", r),
            "Legacy HID Col OTA 1020B (p), ready ready&col03 42ms, data data&col04, first write 7ms");
  r.selected_len = 63;
  r.first_write_ms.reset();
  EXPECT_EQ(upgrade_path_label("Plain", r), "Plain 63B, ready ready&col03 42ms, data data&col04, first write n/a");
}

// Whole seconds are printed without a fraction, others with one, so the text follows the
// configured limit.
TEST(LegacyOtaTransfer, TimeoutTextNamesTheLimitInForce) {
  EXPECT_EQ(transfer_timeout_text(UpgradeTimings{}.data_limit), "transfer_timeout: firmware data transfer exceeded 180s");
  EXPECT_EQ(transfer_timeout_text(std::chrono::milliseconds(9000)), "transfer_timeout: firmware data transfer exceeded 9s");
  EXPECT_EQ(transfer_timeout_text(std::chrono::milliseconds(1500)),
            "transfer_timeout: firmware data transfer exceeded 1.5s");
}

// Scaling shrinks the ready wait from 70000 to 1400 ms, and the window is that wait plus an
// unscaled 5000, so it stays longer than the wait inside it. The data limit keeps its 180 s.
TEST(UpgradeTimings, ScaleLeavesJobWaitsAndShortWaits) {
  auto t = UpgradeTimings{}.scaled(0.02);
  EXPECT_EQ(t.window_ready.count(), 1400);
  EXPECT_EQ(t.window.count(), 1400 + 5000);
  EXPECT_EQ(t.data_limit.count(), 180000);
  EXPECT_EQ(t.version_wait.count(), 2200);
  EXPECT_EQ(t.probe_open.count(), 5000);
  EXPECT_EQ(t.drain.count(), 30);
  EXPECT_EQ(t.block_pause.count(), 1);
  EXPECT_EQ(t.window_slice.count(), 1000);
}

}  // namespace
}  // namespace dz::upgrade
