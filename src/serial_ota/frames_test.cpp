// Service frames, TLVs and the frame receiver, the receiver against a
// scripted peer on a pseudo-terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "serial_ota/serial_upgrade.hpp"
#include "serial_ota/service_frame.hpp"
#include "support/serial/serial_test_timings.hpp"
#include "support/serial/test_pty.hpp"

namespace dz::serial_ota {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ServiceFrame, HostFramesAndTheBaudConfirmationHaveTheirExactBytes) {
  // The arguments are command, payload and sequence number. The bytes are 0x09, the command, 0x80,
  // the payload length 4 with its low byte first, the TLV of type 9, length 1 and value 0, the
  // sequence number 1, and the CRC with its low byte first.
  EXPECT_EQ(build_service_frame(1, tlv_u8(9, 0), 1),
            (Bytes{0x09, 0x01, 0x80, 0x04, 0x00, 0x09, 0x01, 0x00, 0x00, 0x01, 0x00, 0xDF, 0x74}));
  EXPECT_EQ(build_service_frame(2, {}, 2), (Bytes{0x09, 0x02, 0x80, 0x00, 0x00, 0x02, 0x00, 0x3E, 0xE4}));
  EXPECT_EQ(build_service_frame(9, tlv_u8(0x80, 1), 3),
            (Bytes{0x09, 0x09, 0x80, 0x04, 0x00, 0x80, 0x01, 0x00, 0x01, 0x03, 0x00, 0x04, 0xF3}));
  EXPECT_EQ(baud_confirmation_bytes(), (Bytes{0x62, 0x3D, 0xC0, 0xC6, 0x2D, 0x00, 0x85, 0xAE}));
}

// The CRC as its definition states it, one bit at a time.
uint16_t crc_bit_by_bit(const Bytes& bytes, uint16_t crc = 0) {
  for (uint8_t byte : bytes) {
    crc ^= static_cast<uint16_t>(byte << 8);
    // Each step shifts left by one, and a 1 that leaves bit 15 folds in the polynomial 0x1021.
    // Storing the result back in 16 bits drops the carry: 0x8000 becomes 0x1021, and 0x0001
    // becomes 0x0002.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : crc << 1;
  }
  return crc;
}

TEST(ServiceFrame, CrcMatchesItsDefinitionAtEveryLengthAndWhenChained) {
  const std::string check = "123456789";
  // 0x31C3 is the well-known check value of CRC-16/XMODEM for these nine digits, so this pins the
  // variant and not merely agreement between two routines.
  EXPECT_EQ(crc16_xmodem(Bytes(check.begin(), check.end())), 0x31C3);
  EXPECT_EQ(crc16_xmodem(Bytes{}), 0);
  // Lengths around the eight-byte steps, and a data reply's size.
  Bytes data(16 * 1024 + 11);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 131) ^ (i >> 3) ^ 0x5A);
  for (size_t length : {1, 2, 7, 8, 9, 15, 16, 17, 23, 64, 1023, 16 * 1024 + 11}) {
    const Bytes piece(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(crc16_xmodem(piece), crc_bit_by_bit(piece)) << "length " << length;
  }
  // Continuing from a register gives the CRC of the whole, at any split.
  for (size_t split : {0, 1, 5, 8, 13, 4096}) {
    // A split at 0 leaves the head empty, so the tail must start from register 0; a split at 4096
    // leaves 904 of the 5,000 bytes for the tail.
    const Bytes head(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(split));
    const Bytes tail(data.begin() + static_cast<std::ptrdiff_t>(split), data.begin() + 5000);
    EXPECT_EQ(crc16_xmodem(tail, crc16_xmodem(head)), crc_bit_by_bit(Bytes(data.begin(), data.begin() + 5000)))
        << "split " << split;
  }
  // A register that is not zero folds into the first block.
  EXPECT_EQ(crc16_xmodem(data, 0xBEEF), crc_bit_by_bit(data, 0xBEEF));
}

TEST(ServiceFrame, TlvLookupStopsAtTheFirstOfItsTypeAndAtTruncation) {
  const Bytes two_then_four{0x01, 0x02, 0x00, 0xAA, 0xBB, 0x01, 0x04, 0x00, 1, 0, 0, 0};
  // The first TLV of type 1 has two bytes, not four, and ends the search; the later one of the
  // right size, holding 1, must not be returned.
  EXPECT_EQ(find_tlv_u32(two_then_four, 1), std::nullopt);
  const Bytes offset_and_count{0x05, 0x00, 0x00, 0x01, 0x04, 0x00, 0x10, 0x00, 0x00, 0x00,
                               0x02, 0x04, 0x00, 0x00, 0x04, 0x00, 0x00};
  // The leading TLV of type 5 has no value, so the search must step over its three header bytes to
  // reach type 1. Values are read with the low byte first: 00 04 00 00 is 0x400.
  EXPECT_EQ(find_tlv_u32(offset_and_count, 1), 0x10u);
  EXPECT_EQ(find_tlv_u32(offset_and_count, 2), 0x400u);
  EXPECT_EQ(find_tlv_u32(Bytes{0x01, 0x05, 0x00, 1, 2, 3, 4}, 1), std::nullopt);  // runs past the end
  EXPECT_EQ(find_tlv_u8(Bytes{0x01, 0x01, 0x00, 0x01}), 1u);
  EXPECT_EQ(find_tlv_u8(Bytes{0x01, 0x02, 0x00, 0x01, 0x00}), std::nullopt);
  EXPECT_EQ(find_tlv_u32(Bytes{0x7F, 0x04, 0x00, 0xA0, 0x86, 0x01, 0x00}, 127), 100000u);
}

// A device frame as the device writes it.
Bytes device_frame(uint8_t command, Bytes payload, uint16_t sequence, uint8_t flags = 0x80,
                   std::optional<uint16_t> length = std::nullopt) {
  Bytes frame;
  frame.reserve(payload.size() + 9);
  frame.assign({0x09, command, flags, 0, 0});
  const uint16_t n = length.value_or(static_cast<uint16_t>(payload.size()));
  frame[3] = static_cast<uint8_t>(n);
  frame[4] = static_cast<uint8_t>(n >> 8);
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(static_cast<uint8_t>(sequence));
  frame.push_back(static_cast<uint8_t>(sequence >> 8));
  // The CRC covers everything written so far, header to sequence number, so it is computed after
  // the last of these is in place.
  const uint16_t crc = crc16_xmodem(frame);
  frame.push_back(static_cast<uint8_t>(crc));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Counts the host's frames and answers the n-th with replies[n] (nothing past the end).
struct FramePeer {
  std::vector<Bytes> replies;
  // Shared and atomic, because the handler runs on the terminal's thread with its own copy of the
  // pointer while the test reads the count.
  std::shared_ptr<std::atomic<int>> frames = std::make_shared<std::atomic<int>>(0);
  testing::Peer peer() {
    // Held by pointer so that part of a frame survives from one call to the next, as a piece may
    // end inside a frame.
    auto pending = std::make_shared<Bytes>();
    return [replies = replies, frames = frames, pending](std::span<const uint8_t> piece) -> Bytes {
      Bytes out;
      pending->insert(pending->end(), piece.begin(), piece.end());
      while (pending->size() >= 5) {
        // Nine bytes surround the payload: five of header, two of sequence number, two of CRC. A
        // request with a four-byte TLV thus takes 13.
        const size_t total = 9 + ((*pending)[3] | ((*pending)[4] << 8));
        if (pending->size() < total) break;
        pending->erase(pending->begin(), pending->begin() + static_cast<std::ptrdiff_t>(total));
        const int n = (*frames)++;
        // A frame past the list is counted but gets no answer, which is how the cases play a
        // silent device.
        if (n < static_cast<int>(replies.size())) out.insert(out.end(), replies[n].begin(), replies[n].end());
      }
      return out;
    };
  }
};

Timings fast() {
  Timings t;
  t.read_timeout = Ms(5);
  return t;
}

struct RequestCase {
  const char* name;
  uint16_t session;
  std::vector<Bytes> replies;
  // Tries after the first, so 2 allows three frames in all.
  int retries;
  Ms timeout;
  std::optional<uint16_t> accepted;  // the session's number after success
  std::string error;
  int frames_written;
};

TEST(ServiceRequest, HuntsThroughNoiseAndAppliesTheSequenceRules) {
  const Bytes p{0x7F, 0x04, 0x00, 0xA0, 0x86, 0x01, 0x00};
  // A reply numbered one below the session's is an old acknowledgement and leads to a resend, also
  // across the wrap, where 65535 precedes 0. A number such as 7 against 5 ends the request at once
  // despite the retries left. The overlong header claims 0x4001 = 16,385 bytes; that case has no
  // retries and must still succeed, so the hunt has to go on past the header rather than wait for
  // that many.
  const std::vector<RequestCase> cases{
      {"garbage before the reply", 1, {concat({Bytes{0x00, 0xFF, 0x13, 0x37}, device_frame(1, p, 1)})}, 2, Ms(2000), 2, "", 1},
      {"bad flags, then nothing", 1, {device_frame(1, p, 1, 0x81)}, 0, Ms(300), std::nullopt,
       "命令 0x01 在 1 次尝试后无响应: 等待服务帧超时", 1},
      {"too long a length is skipped unread", 1,
       {concat({Bytes{0x09, 0x01, 0x80, 0x01, 0x40}, device_frame(1, p, 1)})}, 0, Ms(2000), 2, "", 1},
      {"bad CRC then the good copy", 1,
       {concat({[&] { auto f = device_frame(1, p, 1); f.back() ^= 1; return f; }(), device_frame(1, p, 1)})}, 0,
       Ms(2000), 2, "", 1},
      {"stale re-ack resends the same number", 5, {device_frame(3, {}, 4), device_frame(3, {}, 5)}, 2, Ms(2000), 6, "", 2},
      {"a foreign number fails at once", 5, {device_frame(3, {}, 7)}, 2, Ms(2000), std::nullopt,
       "序列号不匹配: tx=5 rx=7", 1},
      {"stale re-ack across the wrap", 0, {device_frame(3, {}, 65535), device_frame(3, {}, 0)}, 2, Ms(2000), 1, "", 2},
      {"a silent device", 1, {}, 2, Ms(100), std::nullopt, "命令 0x01 在 3 次尝试后无响应: 等待服务帧超时", 3},
      {"only stale re-acks", 5, {device_frame(3, {}, 4), device_frame(3, {}, 4)}, 1, Ms(2000), std::nullopt,
       "命令 0x01 在 2 次尝试后无响应: stale re-ack: tx=5 rx=4", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FramePeer peer{c.replies};
    testing::ScriptedPty pty(peer.peer());
    auto session = open_console_port(pty.slave(), fast());
    ASSERT_TRUE(session) << session.error();
    session->sequence = c.session;
    auto reply = ota_service_request(*session, 1, tlv_u8(9, 0), c.timeout, c.retries);
    if (c.accepted) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(session->sequence, *c.accepted);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), c.error);
      // A failed request leaves the number untouched, so the next one would use it again.
      EXPECT_EQ(session->sequence, c.session);
    }
    // Let the peer count the last frame.
    for (int i = 0; i < 200 && *peer.frames < c.frames_written; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The count shows resends that the result alone would hide, such as the second frame after a
    // stale answer.
    EXPECT_EQ(*peer.frames, c.frames_written);
  }
}

TEST(ServiceRequest, ReturnsTheReplyCommandAndPayloadAsReceived) {
  const Bytes payload{0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x04, 0x00, 0x00, 0x04, 0x00, 0x00};
  FramePeer peer{{device_frame(3, payload, 1)}};
  testing::ScriptedPty pty(peer.peer());
  auto session = open_console_port(pty.slave(), fast());
  ASSERT_TRUE(session);
  auto reply = ota_service_request(*session, 9, tlv_u8(0x80, 1), Ms(2000), 2);
  ASSERT_TRUE(reply) << reply.error();
  // The reply's command 3 differs from the request's 9 and is handed on as it came.
  EXPECT_EQ(reply->command, 3);
  EXPECT_EQ(reply->payload, payload);
  EXPECT_EQ(pty.received(), build_service_frame(9, tlv_u8(0x80, 1), 1));
}

}  // namespace
}  // namespace dz::serial_ota

namespace dz::serial_ota {
namespace {

// A console scripted byte by byte: what it says after each cue of the host.
struct ScriptedConsole {
  std::string ready_output;  // the answer to "dbg console_ota"
  std::shared_ptr<std::string> seen = std::make_shared<std::string>();
  testing::Peer peer() {
    return [ready = ready_output, seen = seen](std::span<const uint8_t> piece) -> Bytes {
      const size_t before = seen->size();
      seen->append(piece.begin(), piece.end());
      const auto cue = [&](std::string_view text) {
        // The search backs up by one less than the text's length, so a cue cut between two pieces
        // is found while one that ended earlier is not. With 20 bytes seen, b= is looked for from
        // offset 19.
        const size_t at = seen->find(text, before >= text.size() ? before - text.size() + 1 : 0);
        return at != std::string::npos && at + text.size() > before;
      };
      if (cue("console_ota\r\n")) return Bytes(ready.begin(), ready.end());
      if (cue(std::string(10, '\x09'))) return Bytes{'O', 'K'};
      if (cue("b=")) {
        const std::string ok = "OK\r\nCOTA_READY\r\n";  // the engine is ready in the same output
        return Bytes(ok.begin(), ok.end());
      }
      // The upgrade request: a reply without a result code.
      if (piece.size() >= 9 && piece[0] == 0x09 && piece[1] == 1) return device_frame(1, {0x05, 0x00, 0x00}, piece[9]);
      return {};
    };
  }
};

std::string write_image(const std::string& name) {
  Bytes image(2048, 0);
  image[0] = 'A', image[1] = 'O', image[2] = 'T', image[3] = 'A';
  image[21] = 0x08;  // 2048
  const std::string path = ::testing::TempDir() + "/" + name + std::to_string(::getpid()) + ".bin";
  // The stream is a temporary, so the file is closed when the statement ends, before the path is
  // handed out.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  return path;
}

TEST(UpgradeConsolePhase, AFailureTokenBesideTheReadyTextIsNotSeen) {
  // Both tokens leave the peer in one reply to the trigger, and the wait that takes the ready text
  // uses up that output. The failure therefore surfaces as a timeout with nothing quoted instead
  // of naming COTA_NOHEAD.
  ScriptedConsole console{"CONSOLE_OTA_READY\r\nCOTA_NOHEAD\r\n"};
  testing::ScriptedPty pty(console.peer());
  const std::string fw = write_image("nohead");
  auto result = run_serial_ota(nullptr, std::nullopt, pty.slave(), fw, Timings{}.scaled(0.05));
  // The second wait starts empty, and nothing more comes.
  EXPECT_EQ(result.error(), "等待设备响应超时；最后输出: ");
  std::remove(fw.c_str());
}

TEST(UpgradeConsolePhase, AnUpgradeReplyWithoutResultCodeIsRefused) {
  ScriptedConsole console{"CONSOLE_OTA_READY COTA_WAIT\r\n"};
  const std::string fw = write_image("none");
  // Held by pointer so that the terminal can be destroyed, and its thread stopped, before the log
  // is read.
  auto pty = std::make_unique<testing::ScriptedPty>(console.peer());
  auto result = run_serial_ota(nullptr, std::nullopt, pty->slave(), fw, testing::shrunk_timings(0.05));
  EXPECT_EQ(result.error(), "设备拒绝串口升级: None");
  // The console's thread appends to what it saw until it stops: read it after.
  pty.reset();
  // Trigger, preambles until "OK", one baud confirmation, one upgrade request.
  const std::string& seen = *console.seen;
  EXPECT_TRUE(seen.starts_with("\x03\r\ndbg console_ota\r\n")) << seen.substr(0, 40);
  // The first and the last occurrence must coincide, so a second confirmation would fail here. The
  // explicit length 8 is needed because the text holds a zero byte, at which a plain conversion
  // would stop.
  EXPECT_EQ(seen.find(std::string("b=\xC0\xC6\x2D\x00\x85\xAE", 8)), seen.rfind(std::string("b=\xC0", 3)));
  std::remove(fw.c_str());
}

}  // namespace
}  // namespace dz::serial_ota
