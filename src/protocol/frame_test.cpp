/*
 * Pins the byte layout of frames, the behaviour of the shared sequence counter, the order in which
 * a reply is refused, and the display texts of errors and targets. Replies are made with the same
 * encoder as requests, then edited byte by byte to reach one refusal at a time. The counter
 * outlives each test in a process, so tests that use it read or set it first, or run in a fresh
 * process.
 */
#include "protocol/frame.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

namespace dz::protocol {
namespace {

HidFrame reply(uint8_t command, uint8_t sequence, uint8_t target, uint8_t flags, std::vector<uint8_t> payload,
               uint8_t magic = kReplyMagic) {
  FrameHeader h;
  h.magic = magic;
  h.command = command;
  h.sequence = sequence;
  h.target = target;
  h.flags = flags;
  // The result is dereferenced unchecked, so callers must keep the payload at 54 bytes or fewer.
  return *encode_frame(h, payload);
}

TEST(Crc16, CheckValueAndStorageOrder) {
  // These nine digits are the customary check input for CRC variants, and 0x29B1 is the published
  // result for this one.
  const std::string digits = "123456789";
  EXPECT_EQ(crc16_ccitt_false(std::span(reinterpret_cast<const uint8_t*>(digits.data()), digits.size())), 0x29B1);

  auto frame = build_request_frame_with_sequence(7, 2, 1, {});
  ASSERT_TRUE(frame);
  uint16_t crc = crc16_ccitt_false(std::span<const uint8_t>(frame->data(), 62));
  EXPECT_EQ((*frame)[62], crc & 0xFF);
  EXPECT_EQ((*frame)[63], crc >> 8);
}

TEST(RequestFrame, LayoutOfFullAndEmptyPayloads) {
  std::vector<uint8_t> full(54);
  // The values 1 to 54 all differ, so a copy shifted by even one byte would fail the comparison
  // below.
  std::iota(full.begin(), full.end(), 1);
  auto f = build_request_frame_with_sequence(0x42, 6, 3, full);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0], 0x55);
  EXPECT_EQ((*f)[1], 0x01);
  EXPECT_EQ((*f)[2], 6);
  EXPECT_EQ((*f)[3], 0x42);
  EXPECT_EQ((*f)[4], 3);
  EXPECT_EQ((*f)[5], 0);
  EXPECT_EQ((*f)[6], 54);
  EXPECT_EQ((*f)[7], 0);
  EXPECT_TRUE(std::equal(full.begin(), full.end(), f->begin() + 8));  // offsets 8..61 exactly

  auto empty = build_request_frame_with_sequence(1, 1, 0, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)[6], 0);
  EXPECT_TRUE(std::all_of(empty->begin() + 8, empty->begin() + 62, [](uint8_t b) { return b == 0; }));
  // The CRC covers the zero payload bytes too: a non-zero byte there changes it.
  HidFrame changed = *empty;
  // Offset 61 is the last byte before the CRC, so this also shows that the covered range reaches
  // its end.
  changed[61] = 1;
  seal_frame(changed);
  EXPECT_NE(changed[62] | (changed[63] << 8), (*empty)[62] | ((*empty)[63] << 8));
}

TEST(RequestFrame, OversizedPayloadIsRefusedAndUsesUpItsSequence) {
  std::vector<uint8_t> too_big(55, 0xAA);
  // Read instead of assumed, because earlier tests in the same process may have moved the counter.
  uint8_t before = frame_sequence().load();
  auto f = build_request_frame(2, 0, too_big);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "payload too large");
  // The cast matters when before is 255: before + 1 is the int 256, which becomes 0 like the
  // counter.
  EXPECT_EQ(frame_sequence().load(), static_cast<uint8_t>(before + 1));
}

TEST(FrameSequence, WrapsFrom255ToZeroAndZeroIsUsed) {
  // Storing 255 makes the test independent of what ran before it; the two requests then take 255
  // and 0, leaving 1.
  frame_sequence().store(255);
  auto a = build_request_frame(1, 0, {});
  auto b = build_request_frame(1, 0, {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->sequence, 255);
  EXPECT_EQ((*a).frame[3], 255);
  EXPECT_EQ(b->sequence, 0);
  EXPECT_EQ(b->frame[3], 0);
  EXPECT_EQ(take_frame_sequence(), 1);
}

// The first value of a fresh process is 1; the death test runs in a new process.
TEST(FrameSequenceDeathTest, FirstValueInAFreshProcessIsOne) {
  // The "threadsafe" style runs the binary again, whereas a plain fork would inherit the counter's
  // current value.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(take_frame_sequence() == 1 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(ValidateResponse, AcceptsMatchingRepliesOfBothMagics) {
  for (uint8_t magic : {uint8_t{0xA5}, uint8_t{0x55}}) {
    // 0x80 is not a flag the check knows; it must pass through untouched, giving 0x81 below.
    auto f = reply(4, 9, 2, 0x01 | 0x80, {80, 1, 2}, magic);
    auto r = validate_response_frame(f, 4, 9);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->payload, (std::vector<uint8_t>{80, 1, 2}));
    EXPECT_EQ(r->command, 4);
    EXPECT_EQ(r->sequence, 9);
    EXPECT_EQ(r->target, 2);  // not checked here: another target passes
    EXPECT_EQ(r->flags, 0x81);
  }
  // Only the first 64 bytes of a long input report are looked at.
  auto f = reply(3, 1, 0, 1, {7});
  // The 0xEE filler would break the CRC if bytes past the frame were counted.
  std::vector<uint8_t> long_report(1021, 0xEE);
  std::copy(f.begin(), f.end(), long_report.begin());
  EXPECT_TRUE(validate_response_frame(long_report, 3, 1));
}

TEST(ValidateResponse, RefusalsInOrder) {
  auto good = reply(2, 5, 0, 0x01, {1, 2});
  // Edits a copy and leaves the stored CRC stale, so any change to a covered byte ends in "bad
  // crc".
  auto with = [&](auto edit) {
    HidFrame f = good;
    edit(f);
    return f;
  };
  // Recomputes the CRC after the edit, which lets the frame get past that check to the later ones.
  // Length 55 shows the difference: stale it gives "bad crc", resealed "bad frame".
  auto resealed = [&](auto edit) {
    HidFrame f = good;
    edit(f);
    seal_frame(f);
    return f;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string text;
  } cases[] = {
      {"63 bytes", std::vector<uint8_t>(good.begin(), good.end() - 1), "bad frame"},
      {"wrong magic", {}, "bad frame"},
      {"wrong version", {}, "bad frame"},
      {"bad crc", {}, "bad crc"},
      {"bad crc and length 55", {}, "bad crc"},
      {"length 55 with a good crc", {}, "bad frame"},
      {"request echoed back", {}, "unexpected response"},
      {"other command", {}, "unexpected response"},
      {"other sequence", {}, "unexpected response"},
      {"device error, length 0", {}, "device returned error 7"},
  };
  // Fills a case by its position in the table, so the indices below must follow any reordering of
  // the rows. Row 0 already has its bytes.
  auto set = [&](size_t i, HidFrame f) { cases[i].bytes.assign(f.begin(), f.end()); };
  set(1, resealed([](HidFrame& f) { f[0] = 0x5A; }));
  set(2, resealed([](HidFrame& f) { f[1] = 0x02; }));
  set(3, with([](HidFrame& f) { f[62] ^= 1; }));
  set(4, with([](HidFrame& f) { f[6] = 55; }));
  set(5, resealed([](HidFrame& f) { f[6] = 55; }));
  // The echoed request matches command 2 and sequence 5 and has a good CRC; only its missing
  // response flag gets it refused.
  const std::vector<uint8_t> request_payload{1, 2};
  set(6, *build_request_frame_with_sequence(5, 2, 0, request_payload));
  set(7, resealed([](HidFrame& f) { f[2] = 3; }));
  set(8, resealed([](HidFrame& f) { f[3] = 6; }));
  // Flags 0x03 set both the response and the error bit.
  HidFrame device_error = reply(2, 5, 0, 0x03, {7});
  device_error[6] = 0;  // the code is read from offset 8 whatever the length says
  seal_frame(device_error);
  set(9, device_error);
  for (const auto& c : cases) {
    auto r = validate_response_frame(c.bytes, 2, 5);
    // Must be an ASSERT, since error() may not be called on a result that holds a value.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
  }
  auto device = validate_response_frame(cases[9].bytes, 2, 5);
  EXPECT_TRUE(device.error().is_device_error());
  EXPECT_EQ(device.error().device_code(), 7);
}

TEST(LinkErrors, DisplayTexts) {
  // 200 shows that the code is printed as a decimal number and not as a character.
  EXPECT_EQ(HidError::protocol(ProtocolError::device_error(200)).text(), "protocol error: device returned error 200");
  EXPECT_TRUE(HidError::protocol(ProtocolError::device_error(5)).is_device_error(5));
  // The kind is tested before the carried protocol error, so a worker error matches no device
  // code.
  EXPECT_FALSE(HidError::worker("x").is_device_error(5));
  EXPECT_EQ(HidError::protocol(ProtocolError::Kind::BadCrc).text(), "protocol error: bad crc");
  EXPECT_EQ(HidError::library("hidapi", "no such device").text(), "hidapi error: no such device");
  EXPECT_EQ(HidError::worker("HID 初始化失败").text(), "hid worker error: HID 初始化失败");
  EXPECT_EQ(HidError::timeout().text(), "timeout");
}

TEST(Targets, Names) {
  // Indexed by target code; the last entry stands for 7, the first value past the known targets.
  const char* names[] = {"LOCAL", "RX", "TX1", "TX2", "TX3", "TX4", "BOX", "LOCAL"};
  for (int t = 0; t < 8; ++t) EXPECT_EQ(target_name(static_cast<uint8_t>(t)), names[t]);
  EXPECT_EQ(target_name(255), "LOCAL");
}

}  // namespace
}  // namespace dz::protocol
