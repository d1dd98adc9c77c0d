#pragma once
// The reply a receiver sends to one request report, for the hidraw layer's
// tests: the request's command, sequence and target echoed with the response
// flag, in a report as long as the request's (64 bytes, or 1021 for the long
// reports, whose replies carry the reply magic).
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/frame.hpp"

namespace dz::test_hid {

inline std::vector<uint8_t> reply_report(std::span<const uint8_t> request, std::span<const uint8_t> payload) {
  const bool long_report = request.size() > protocol::kFrameSize;
  protocol::FrameHeader header;
  header.magic = long_report ? protocol::kReplyMagic : protocol::kRequestMagic;
  header.command = request[2];
  header.sequence = request[3];
  header.target = request[4];
  header.flags = protocol::kFlagResponse;
  auto frame = protocol::encode_frame(header, payload);
  std::vector<uint8_t> report(long_report ? 1021 : protocol::kFrameSize, 0);
  if (frame) std::copy(frame->begin(), frame->end(), report.begin());
  return report;
}

}  // namespace dz::test_hid
