/*
 * Builds fixed-size request frames and checks the replies to them. A request takes a value from
 * one shared atomic counter, is laid out in a zeroed array and gets its CRC last, because the CRC
 * covers every byte before it. The sequence returned with a request is what the reply check
 * expects back, together with the command; that pair ties a reply to its request.
 */
#include "protocol/frame.hpp"

#include <algorithm>

namespace dz::protocol {

std::string target_name(uint8_t target) {
  switch (target) {
    case 1: return "RX";
    case 2: return "TX1";
    case 3: return "TX2";
    case 4: return "TX3";
    case 5: return "TX4";
    case 6: return "BOX";
    default: return "LOCAL";
  }
}

std::atomic<uint8_t>& frame_sequence() {
  static std::atomic<uint8_t> counter{1};
  return counter;
}

// Relaxed order is enough, since fetch_add already hands concurrent callers successive values and
// the counter guards no other data. Values repeat after 256 calls.
uint8_t take_frame_sequence() { return frame_sequence().fetch_add(1, std::memory_order_relaxed); }

void seal_frame(HidFrame& frame) {
  uint16_t crc = crc16_ccitt_false(std::span<const uint8_t>(frame.data(), kCrcOffset));
  frame[kCrcOffset] = static_cast<uint8_t>(crc & 0xFF);
  frame[kCrcOffset + 1] = static_cast<uint8_t>(crc >> 8);
}

std::expected<HidFrame, ProtocolError> encode_frame(const FrameHeader& header, std::span<const uint8_t> payload) {
  if (payload.size() > kMaxPayload) return std::unexpected(ProtocolError::Kind::PayloadTooLarge);
  HidFrame frame{};
  frame[0] = header.magic;
  frame[1] = header.version;
  frame[2] = header.command;
  frame[3] = header.sequence;
  frame[4] = header.target;
  frame[5] = header.flags;
  frame[6] = static_cast<uint8_t>(payload.size() & 0xFF);
  frame[7] = static_cast<uint8_t>(payload.size() >> 8);
  // The size check above keeps this copy off the CRC: the largest payload ends at 8 + 54 = 62,
  // where the CRC starts.
  std::copy(payload.begin(), payload.end(), frame.begin() + kPayloadOffset);
  seal_frame(frame);
  return frame;
}

std::expected<HidFrame, ProtocolError> build_request_frame_with_sequence(uint8_t sequence, uint8_t command,
                                                                         uint8_t target,
                                                                         std::span<const uint8_t> payload) {
  FrameHeader header;
  header.command = command;
  header.sequence = sequence;
  header.target = target;
  return encode_frame(header, payload);
}

std::expected<RequestFrame, ProtocolError> build_request_frame(uint8_t command, uint8_t target,
                                                               std::span<const uint8_t> payload) {
  uint8_t sequence = take_frame_sequence();
  auto frame = build_request_frame_with_sequence(sequence, command, target, payload);
  if (!frame) return std::unexpected(frame.error());
  return RequestFrame{*frame, sequence};
}

std::expected<HidResponse, ProtocolError> validate_response_frame(std::span<const uint8_t> buffer,
                                                                  uint8_t expected_command,
                                                                  uint8_t expected_sequence) {
  // The size test must stay first, so that a short buffer is refused before any byte is indexed.
  if (buffer.size() < kFrameSize || (buffer[0] != kReplyMagic && buffer[0] != kRequestMagic) ||
      buffer[1] != kFrameVersion) {
    return std::unexpected(ProtocolError::Kind::BadFrame);
  }
  uint16_t stored = static_cast<uint16_t>(buffer[kCrcOffset] | (buffer[kCrcOffset + 1] << 8));
  // Checked before the length, command or flags are used, so a damaged frame reports BadCrc even
  // when its length is wrong as well.
  if (crc16_ccitt_false(buffer.first(kCrcOffset)) != stored) return std::unexpected(ProtocolError::Kind::BadCrc);
  size_t length = static_cast<size_t>(buffer[6] | (buffer[7] << 8));
  if (length > kMaxPayload) return std::unexpected(ProtocolError::Kind::BadFrame);
  uint8_t flags = buffer[5];
  if (buffer[2] != expected_command || buffer[3] != expected_sequence || (flags & kFlagResponse) == 0) {
    return std::unexpected(ProtocolError::Kind::UnexpectedResponse);
  }
  // Comes after the command and sequence match, so an error reply to another request gives
  // UnexpectedResponse instead of a device error.
  if (flags & kFlagError) return std::unexpected(ProtocolError::device_error(buffer[kPayloadOffset]));
  HidResponse response;
  response.payload.assign(buffer.begin() + kPayloadOffset, buffer.begin() + kPayloadOffset + length);
  response.command = buffer[2];
  response.sequence = buffer[3];
  response.target = buffer[4];
  response.flags = flags;
  return response;
}

}  // namespace dz::protocol
