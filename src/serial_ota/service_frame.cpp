/*
 * Builds, sends and receives the framed messages of the upgrade protocol. ota_service_request
 * wraps a payload with build_service_frame, writes it and lets receive_frame pick the answer out
 * of the byte stream through a PortSource, which carries one attempt's deadline. crc16_xmodem
 * guards frames in both directions, and the TLV helpers pack and unpack fields inside payloads.
 * The session's sequence number ties an answer to its request and moves on only when the two
 * match.
 */
#include "serial_ota/service_frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "common/clock.hpp"

namespace dz::serial_ota {
namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put_le16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// The port as a byte source with one attempt's deadline.
class PortSource final : public ByteSource {
 public:
  PortSource(ConsoleSession& session, Deadline deadline) : session_(session), deadline_(deadline) {}
  size_t read(std::span<uint8_t> buffer) override {
    // A failed read counts as no bytes, so callers pause and try again until the deadline.
    auto got = session_.port->read(buffer);
    return got ? *got : 0;
  }
  bool expired() const override { return deadline_.expired(); }
  void pause() override { pause_for(session_.timings.frame_pause); }

 private:
  ConsoleSession& session_;
  Deadline deadline_;
};

}  // namespace

namespace {

// CRC-16/XMODEM by tables, sixteen bytes per step (slicing by 16): a data
// reply carries up to 64 KiB, and one lookup per byte in a dependent chain
// took about 47 µs per 16 KiB, half the time a pseudo-terminal needs to carry
// them; this takes about 4 µs. kCrcTables[0] is the classic byte table;
// kCrcTables[k][b] is the register after byte b followed by k zero bytes.
using CrcTables = std::array<std::array<uint16_t, 256>, 16>;

constexpr CrcTables make_crc_tables() {
  CrcTables tables{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    tables[0][i] = crc;
  }
  for (size_t k = 1; k < tables.size(); ++k) {
    for (int i = 0; i < 256; ++i) {
      const uint16_t prev = tables[k - 1][i];
      // Adds one more zero byte to the entry of the table before, by the ordinary bytewise step
      // with a zero input.
      tables[k][i] = static_cast<uint16_t>((prev << 8) ^ tables[0][prev >> 8]);
    }
  }
  return tables;
}

constexpr CrcTables kCrcTables = make_crc_tables();

}  // namespace

uint16_t crc16_xmodem(std::span<const uint8_t> bytes, uint16_t crc) {
  const auto& t = kCrcTables;
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  // Byte j of a block has 15 - j bytes after it, hence table 15 - j. The CRC is linear, so the
  // sixteen separate contributions can simply be XORed. Twenty bytes take one block here and four
  // steps in the loop below.
  for (; n >= 16; n -= 16, p += 16) {
    // The register folds into the first two bytes of the block.
    crc = static_cast<uint16_t>(t[15][p[0] ^ (crc >> 8)] ^ t[14][p[1] ^ (crc & 0xFF)] ^ t[13][p[2]] ^ t[12][p[3]] ^
                                t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^
                                t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]]);
  }
  for (; n > 0; --n, ++p) crc = static_cast<uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ *p) & 0xFF]);
  return crc;
}

// Nine bytes surround the payload: start, command, flags, two of length, two of sequence and two
// of CRC. The caller must keep the payload within 65535 bytes, as the length is cut to 16 bits.
std::vector<uint8_t> build_service_frame(uint8_t command, std::span<const uint8_t> payload, uint16_t sequence) {
  std::vector<uint8_t> frame;
  frame.reserve(payload.size() + 9);
  frame.push_back(kFrameStart);
  frame.push_back(command);
  frame.push_back(kFrameFlags);
  put_le16(frame, static_cast<uint16_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  put_le16(frame, sequence);
  // Covers all bytes so far, the start byte included; receive_frame has to check the same range.
  put_le16(frame, crc16_xmodem(frame));
  return frame;
}

// Type, 16-bit little-endian length 1, value: tlv_u8(9, 0) is 09 01 00 00.
std::vector<uint8_t> tlv_u8(uint8_t type, uint8_t value) { return {type, 0x01, 0x00, value}; }

namespace {

// The value of the first TLV of the type, when the walk reaches it.
std::optional<std::span<const uint8_t>> find_tlv(std::span<const uint8_t> payload, uint8_t type) {
  size_t at = 0;
  while (payload.size() - at >= 3) {
    const uint8_t t = payload[at];
    const size_t length = le16(&payload[at + 1]);
    // A length running past the end stops the walk. This also keeps at within the payload, so the
    // unsigned subtraction in the loop condition can't wrap.
    if (length > payload.size() - at - 3) return std::nullopt;
    if (t == type) return payload.subspan(at + 3, length);
    at += 3 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> find_tlv_u32(std::span<const uint8_t> payload, uint8_t type) {
  auto value = find_tlv(payload, type);
  // Only the first TLV of the type counts; if it has the wrong size, a later one is not tried.
  if (!value || value->size() != 4) return std::nullopt;
  const auto& v = *value;
  return static_cast<uint32_t>(v[0]) | (static_cast<uint32_t>(v[1]) << 8) | (static_cast<uint32_t>(v[2]) << 16) |
         (static_cast<uint32_t>(v[3]) << 24);
}

std::optional<uint8_t> find_tlv_u8(std::span<const uint8_t> payload) {
  auto value = find_tlv(payload, 1);
  if (!value || value->size() != 1) return std::nullopt;
  return (*value)[0];
}

Result<std::vector<uint8_t>> read_exact_until(ByteSource& source, size_t count) {
  std::vector<uint8_t> out(count);
  size_t have = 0;
  while (have < count) {
    if (source.expired()) return Err(fmt::format("帧读取超时（需要 {} 字节，已收 {}）", count, have));
    // Never asks for more than is still missing, so bytes of a following frame stay in the source.
    // The cap of 512 lets the deadline be checked between pieces: 1200 bytes need at least three
    // reads.
    const size_t want = std::min<size_t>(512, count - have);
    const size_t n = source.read(std::span<uint8_t>(out).subspan(have, want));
    if (n == 0) {
      source.pause();
      continue;
    }
    have += n;
  }
  return out;
}

std::optional<ReceivedFrame> receive_frame(ByteSource& source) {
  for (;;) {
    // Hunt for the start byte, one byte at a time.
    uint8_t byte = 0;
    for (;;) {
      if (source.expired()) return std::nullopt;
      if (source.read(std::span<uint8_t>(&byte, 1)) == 0) {
        source.pause();
        continue;
      }
      if (byte == kFrameStart) break;
    }
    auto header = read_exact_until(source, 4);
    // A short header means the time is up; the hunt then sees the expired source and returns
    // nothing.
    if (!header) continue;
    const uint8_t flags = (*header)[1];
    const uint16_t length = le16(&(*header)[2]);
    // Checked before the body is read, so that a stray start byte in console text doesn't make it
    // wait for a bogus length.
    if (flags != kFrameFlags || length > kMaxReceivedPayload) continue;
    // Payload, sequence and CRC together. With length 3 the body has seven bytes: the sequence at
    // 3 and the CRC at 5.
    auto body = read_exact_until(source, size_t{length} + 4);
    if (!body) continue;
    // The hunt consumed the start byte, so it is put into the CRC from the constant; header and
    // body then continue the same register.
    uint16_t crc = crc16_xmodem(std::span<const uint8_t>(&kFrameStart, 1));
    crc = crc16_xmodem(*header, crc);
    crc = crc16_xmodem(std::span<const uint8_t>(*body).first(size_t{length} + 2), crc);
    if (crc != le16(&(*body)[length + 2])) continue;
    ReceivedFrame frame;
    frame.command = (*header)[0];
    frame.payload.assign(body->begin(), body->begin() + length);
    frame.sequence = le16(&(*body)[length]);
    return frame;
  }
}

Result<OtaServiceReply> ota_service_request(ConsoleSession& session, uint8_t command, std::span<const uint8_t> payload,
                                            Ms timeout, int retries) {
  const uint16_t sequence = session.sequence;
  // Built once, so each retry sends the same bytes under the same sequence number.
  const std::vector<uint8_t> frame = build_service_frame(command, payload, sequence);
  std::string last_error;
  const int attempts = retries + 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (auto written = write_unpaced(session, frame); !written) return Err(std::move(written.error()));
    PortSource source(session, Deadline::after(to_steady(timeout)));
    auto reply = receive_frame(source);
    if (!reply) {
      last_error = "等待服务帧超时";
      continue;
    }
    if (reply->sequence == sequence) {
      // Advances only on a matching answer, and the cast wraps 65535 to 0.
      session.sequence = static_cast<uint16_t>(sequence + 1);
      return OtaServiceReply{reply->command, std::move(reply->payload)};
    }
    // The number before ours marks a late repeat of the previous answer, so it costs one attempt
    // and the frame is sent again. At sequence 0 the cast makes that 65535. Other numbers end the
    // request at once.
    if (reply->sequence == static_cast<uint16_t>(sequence - 1)) {
      last_error = fmt::format("stale re-ack: tx={} rx={}", sequence, reply->sequence);
      continue;
    }
    return Err(fmt::format("序列号不匹配: tx={} rx={}", sequence, reply->sequence));
  }
  return Err(fmt::format("命令 0x{:02x} 在 {} 次尝试后无响应: {}", command, attempts, last_error));
}

}  // namespace dz::serial_ota
