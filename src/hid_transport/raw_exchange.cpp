/*
 * Carries one request and its reply over a pair of handles opened on the same path, one for
 * writing and one for reading. The request frame goes out in one output report, then input reports
 * are read until the matcher accepts one, finds a device error or reaches its stale limit, or
 * until the deadline passes. The matcher lives for one exchange, so its stale count starts at zero
 * each time. Each failure is turned into a text here and returned, and the handles stay with the
 * caller.
 */
#include "hid_transport/raw_exchange.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "hid_transport/reply_matcher.hpp"
#include "platform/hid/hid_backend.hpp"

namespace dz::hid_transport {
namespace {

using platform::RawIoError;

// The texts of a failed bounded write or read, with the platform's number.
std::string io_error_text(const RawIoError& e, const char* start_call, int timeout_ms) {
  switch (e.stage) {
    case RawIoError::Stage::CreateEvent: return fmt::format("CreateEventW failed: {}", e.code);
    case RawIoError::Stage::Start: return fmt::format("{} failed: {}", start_call, e.code);
    case RawIoError::Stage::Wait: return fmt::format("WaitForSingleObject failed: {}", e.code);
    case RawIoError::Stage::Complete: return fmt::format("GetOverlappedResult failed: {}", e.code);
    // This text names WriteFile whatever `start_call` is. It fits because the read path handles
    // TimedOut itself and never passes it here.
    case RawIoError::Stage::TimedOut: return fmt::format("WriteFile timed out after {}ms", timeout_ms);
  }
  return fmt::format("{} failed: {}", start_call, e.code);
}

}  // namespace

Result<RawHidHandles> open_raw_hid_handles(platform::RawHid& raw, const std::string& path,
                                           size_t input_report_length, size_t output_report_length) {
  auto read = raw.open(path);
  if (!read) return Err(fmt::format("CreateFileW read failed: {}", read.error()));
  auto write = raw.open(path);
  if (!write) return Err(fmt::format("CreateFileW write failed: {}", write.error()));  // `read` closes here
  return RawHidHandles{std::move(*read), std::move(*write), input_report_length, output_report_length};
}

Result<RawHidHandles> open_raw_hid_handles(const std::string& path, size_t input_report_length,
                                           size_t output_report_length) {
  return open_raw_hid_handles(*platform::hid_backend().raw, path, input_report_length, output_report_length);
}

Result<protocol::HidResponse> hid_exchange_raw(RawHidHandles& handles, uint8_t command, uint8_t target,
                                               std::span<const uint8_t> payload, int32_t timeout_ms) {
  // The number is taken before the frame is built because the matcher below needs the same one to
  // recognise the reply.
  uint8_t sequence = protocol::take_frame_sequence();
  auto frame = protocol::build_request_frame_with_sequence(sequence, command, target, payload);
  if (!frame) return Err(frame.error().text());
  const int t = effective_timeout_ms(timeout_ms);

  if (handles.output_report_length < protocol::kFrameSize) {
    return Err(fmt::format("report too large {}/{}", protocol::kFrameSize, handles.output_report_length));
  }
  // The frame is padded with zeros to the full output report length: with 1021, the 64 frame bytes
  // are followed by 957 zeros.
  std::vector<uint8_t> report(handles.output_report_length, 0);
  std::copy(frame->begin(), frame->end(), report.begin());

  // Any failed write, not just a timed-out one, is tried again as an output report. The first
  // failure's text is kept so that a double failure shows both.
  if (auto written = handles.write->write(report, t); !written) {
    std::string first = io_error_text(written.error(), "WriteFile", t);
    if (auto fallback = handles.write->set_output_report(report); !fallback) {
      return Err(fmt::format("{}; HidD_SetOutputReport failed: {}", first, fallback.error()));
    }
  }

  // The clock starts after the write, so time spent writing is not taken from the reply. Stale
  // reports do not restart it.
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(t);
  std::vector<uint8_t> buffer(std::max(handles.input_report_length, protocol::kFrameSize));
  ReplyMatcher matcher(command, sequence, target);
  for (;;) {
    auto wait = read_wait_ms(deadline);
    if (!wait) break;
    // The matcher is given the whole buffer, so bytes of an earlier report must not remain behind
    // a shorter one.
    std::fill(buffer.begin(), buffer.end(), 0);
    if (handles.input_report_length < protocol::kFrameSize) {
      return Err(fmt::format("read buffer length mismatch {}/{}", buffer.size(), handles.input_report_length));
    }
    auto n = handles.read->read(std::span<uint8_t>(buffer).first(handles.input_report_length), *wait);
    if (!n && n.error().stage == RawIoError::Stage::TimedOut) break;  // a cancelled read is no bytes
    if (!n) return Err(io_error_text(n.error(), "ReadFile", *wait));
    if (*n == 0) break;
    protocol::HidResponse response;
    protocol::ProtocolError error = protocol::ProtocolError::Kind::BadFrame;
    switch (matcher.check(buffer, response, error)) {
      case ReplyMatcher::Verdict::Accepted: return response;
      case ReplyMatcher::Verdict::DeviceError: return Err(error.text());
      case ReplyMatcher::Verdict::TooManyStale: return Err(matcher.too_many_stale_text());
      // This leaves the switch, not the loop: the next read gets whatever time is left.
      case ReplyMatcher::Verdict::Stale: break;
    }
  }
  if (auto text = matcher.stale_timeout_text()) return Err(*text);
  return Err("timeout");
}

}  // namespace dz::hid_transport
