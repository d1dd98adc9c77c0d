#pragma once
// The framed service messages of the console's OTA mode: the frame and its
// CRC-16/XMODEM, the TLV payload helpers, the receiver that finds frames in a
// byte stream, and the request that sends a frame and returns its reply.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "serial_ota/console_port.hpp"

namespace dz::serial_ota {

inline constexpr uint8_t kFrameStart = 0x09;
inline constexpr uint8_t kFrameFlags = 0x80;
inline constexpr uint16_t kMaxReceivedPayload = 0x4000;

namespace ota_cmd {
inline constexpr uint8_t kUpgradeRequest = 1;
inline constexpr uint8_t kNegotiation = 2;
inline constexpr uint8_t kDataRequest = 3;
inline constexpr uint8_t kDataReply = 4;
inline constexpr uint8_t kVerdict = 6;
inline constexpr uint8_t kSessionEnd = 7;
inline constexpr uint8_t kTransferStart = 9;
}  // namespace ota_cmd

uint16_t crc16_xmodem(std::span<const uint8_t> bytes, uint16_t crc = 0);

// start, command, flags, length, payload, sequence, CRC. The payload must fit
// the 16-bit length.
std::vector<uint8_t> build_service_frame(uint8_t command, std::span<const uint8_t> payload, uint16_t sequence);

// type, 0x01, 0x00, value.
std::vector<uint8_t> tlv_u8(uint8_t type, uint8_t value);
std::optional<uint32_t> find_tlv_u32(std::span<const uint8_t> payload, uint8_t type);
std::optional<uint8_t> find_tlv_u8(std::span<const uint8_t> payload);

struct ReceivedFrame {
  uint8_t command = 0;
  std::vector<uint8_t> payload;
  uint16_t sequence = 0;
};

// Where the receiver gets its bytes: reads that may return nothing, the
// attempt's deadline and the pause after an empty read.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // At most buffer.size() bytes; 0 for nothing.
  virtual size_t read(std::span<uint8_t> buffer) = 0;
  virtual bool expired() const = 0;
  virtual void pause() = 0;
};

// Exactly `count` bytes, read in pieces of at most 512, or
// "帧读取超时（需要 {} 字节，已收 {}）" once the source's deadline has passed.
Result<std::vector<uint8_t>> read_exact_until(ByteSource& source, size_t count);

// The next frame with good flags, length and CRC, or none when the deadline
// passes first. Bytes once read are never examined again.
std::optional<ReceivedFrame> receive_frame(ByteSource& source);

struct OtaServiceReply {
  uint8_t command = 0;
  std::vector<uint8_t> payload;
};

// Sends one frame with the session's sequence number and returns the reply
// that carries it, with `retries` more attempts after the first.
Result<OtaServiceReply> ota_service_request(ConsoleSession& session, uint8_t command, std::span<const uint8_t> payload,
                                            Ms timeout, int retries);

}  // namespace dz::serial_ota
