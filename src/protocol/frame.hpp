#pragma once
// The 64-byte device frame: layout, CRC, the process-wide sequence counter,
// request building and the check of a reply.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "protocol/protocol_error.hpp"

namespace dz::protocol {

inline constexpr size_t kFrameSize = 64;
inline constexpr size_t kMaxPayload = 54;
inline constexpr size_t kPayloadOffset = 8;
inline constexpr size_t kCrcOffset = 62;

inline constexpr uint8_t kRequestMagic = 0x55;
inline constexpr uint8_t kReplyMagic = 0xA5;
inline constexpr uint8_t kFrameVersion = 0x01;

inline constexpr uint8_t kFlagResponse = 0x01;
inline constexpr uint8_t kFlagError = 0x02;

using HidFrame = std::array<uint8_t, kFrameSize>;

// Command codes (byte 2). Codes 7, 9 and 11 are not sent.
enum class DeviceCommand : uint8_t {
  Hello = 1,
  Info = 2,
  Tree = 3,
  Status = 4,
  ReadSetting = 5,
  Write = 6,
  EnterUpgrade = 8,
  UpgradeState = 10,
  UiCapture = 0x0C,
  UiInput = 0x0D,
};

// Target codes (byte 4).
enum class DeviceTarget : uint8_t {
  Local = 0,
  Rx = 1,
  Tx1 = 2,
  Tx2 = 3,
  Tx3 = 4,
  Tx4 = 5,
  Box = 6,
};

constexpr uint8_t code(DeviceCommand c) { return static_cast<uint8_t>(c); }
constexpr uint8_t code(DeviceTarget t) { return static_cast<uint8_t>(t); }

// "RX", "TX1".."TX4", "BOX"; every other value "LOCAL".
std::string target_name(uint8_t target);

// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF, no reflection, no final XOR).
uint16_t crc16_ccitt_false(std::span<const uint8_t> bytes);

// The process-wide frame counter: first value 1, wraps from 255 to 0.
std::atomic<uint8_t>& frame_sequence();

// Takes the counter's current value and advances it in one atomic step.
uint8_t take_frame_sequence();

// The header fields of one frame; used for requests here and for replies by
// whoever plays the device side.
struct FrameHeader {
  uint8_t magic = kRequestMagic;
  uint8_t version = kFrameVersion;
  uint8_t command = 0;
  uint8_t sequence = 0;
  uint8_t target = 0;
  uint8_t flags = 0;
};

// Lays out a frame: header, length, payload, zeros, CRC last. The payload must
// be at most 54 bytes (PayloadTooLarge otherwise).
std::expected<HidFrame, ProtocolError> encode_frame(const FrameHeader& header, std::span<const uint8_t> payload);

// Recomputes and stores the CRC of bytes 0..61 at offset 62 (low byte first).
void seal_frame(HidFrame& frame);

struct RequestFrame {
  HidFrame frame;
  uint8_t sequence;
};

// Takes a sequence value, then builds the request (flags 0). A payload over 54
// bytes fails with PayloadTooLarge; the sequence value stays used up.
std::expected<RequestFrame, ProtocolError> build_request_frame(uint8_t command, uint8_t target,
                                                               std::span<const uint8_t> payload);

// The same with a sequence value the caller has already taken.
std::expected<HidFrame, ProtocolError> build_request_frame_with_sequence(uint8_t sequence, uint8_t command,
                                                                         uint8_t target,
                                                                         std::span<const uint8_t> payload);

// An accepted reply.
struct HidResponse {
  std::vector<uint8_t> payload;
  uint8_t command = 0;
  uint8_t sequence = 0;
  uint8_t target = 0;
  uint8_t flags = 0;
};

// Checks the first 64 bytes of a reply against the request's command and
// sequence. The target is not checked here.
std::expected<HidResponse, ProtocolError> validate_response_frame(std::span<const uint8_t> buffer,
                                                                  uint8_t expected_command,
                                                                  uint8_t expected_sequence);

}  // namespace dz::protocol
