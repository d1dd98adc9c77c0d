/*
 * Sends one request frame and reads until its reply, a device error, too many stale frames or the
 * deadline ends the exchange. hid_request first settles the report lengths of the path: short
 * reports go through the worker's library device and hid_exchange, long ones through a pair of raw
 * handles and hid_exchange_raw. Both report failures as HidError.
 */
#include "hid_transport/hid_exchange.hpp"

#include <algorithm>
#include <vector>

#include "hid_transport/hid_paths.hpp"
#include "hid_transport/raw_exchange.hpp"
#include "hid_transport/reply_matcher.hpp"

namespace dz::hid_transport {

ReportLengths report_lengths_for_path(const std::string& path) {
  constexpr ReportLengths kLong{kLongReport, kLongReport};
  // The number in the path is tried first because it costs nothing; the lookup below needs the
  // device list.
  auto collection = hid_collection_index(path);
  if (collection == 3u || collection == 4u) return kLong;
  auto listed = hid_worker_list();
  // A failed scan is no error here: the path then counts as a 64-byte one.
  if (listed) {
    auto found = std::find_if(listed->begin(), listed->end(), [&](const auto& e) { return e.path == path; });
    if (found != listed->end() && found->usage_page == kLongReportUsagePage) return kLong;
  }
  return ReportLengths{};
}

HidResult<HidResponse> hid_exchange(OpenedHidDevice& device, uint8_t command, uint8_t target,
                                    std::span<const uint8_t> payload, int32_t timeout_ms,
                                    size_t input_report_length, size_t output_report_length) {
  uint8_t sequence = protocol::take_frame_sequence();
  auto frame = protocol::build_request_frame_with_sequence(sequence, command, target, payload);
  if (!frame) return std::unexpected(HidError::protocol(frame.error()));

  // The report is at least one frame long, so the copy fits even for a smaller requested length;
  // bytes after the frame stay zero.
  std::vector<uint8_t> report(std::max(output_report_length, protocol::kFrameSize), 0);
  std::copy(frame->begin(), frame->end(), report.begin());
  if (auto written = device.device->write(report); !written) {
    return std::unexpected(HidError::library(device.library_name, written.error()));
  }

  // One deadline covers the whole loop, so stale frames use up the time and do not extend it.
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(effective_timeout_ms(timeout_ms));
  std::vector<uint8_t> buffer(std::max(input_report_length, protocol::kFrameSize));
  ReplyMatcher matcher(command, sequence, target);
  for (;;) {
    auto wait = read_wait_ms(deadline);
    if (!wait) break;
    // Clearing keeps bytes of an earlier, longer report from being checked as part of a shorter
    // one.
    std::fill(buffer.begin(), buffer.end(), 0);
    auto n = device.device->read(buffer, *wait);
    if (!n) return std::unexpected(HidError::library(device.library_name, n.error()));
    if (*n == 0) break;
    HidResponse response;
    ProtocolError error = ProtocolError::Kind::BadFrame;
    switch (matcher.check(buffer, response, error)) {
      case ReplyMatcher::Verdict::Accepted: return response;
      case ReplyMatcher::Verdict::DeviceError: return std::unexpected(HidError::protocol(error));
      case ReplyMatcher::Verdict::TooManyStale: return std::unexpected(HidError::worker(matcher.too_many_stale_text()));
      // This leaves only the switch; the loop goes on to the next read.
      case ReplyMatcher::Verdict::Stale: break;
    }
  }
  // A timeout after stale frames gets its own text, which tells a silent device from one that
  // answered something else.
  if (auto text = matcher.stale_timeout_text()) return std::unexpected(HidError::worker(*text));
  return std::unexpected(HidError::timeout());
}

HidResult<HidResponse> hid_request(const std::string& path, uint8_t command, uint8_t target,
                                   std::span<const uint8_t> payload, int32_t timeout_ms) {
  ReportLengths lengths = report_lengths_for_path(path);
  if (lengths.input <= kShortReport && lengths.output <= kShortReport) {
    auto device = hid_worker_open(path);
    if (!device) return std::unexpected(device.error());
    return hid_exchange(*device, command, target, payload, timeout_ms, lengths.input, lengths.output);
  }
  auto handles = open_raw_hid_handles(path, lengths.input, lengths.output);
  if (!handles) return std::unexpected(HidError::worker(handles.error()));
  auto result = hid_exchange_raw(*handles, command, target, payload, timeout_ms);
  // Both handles are closed before the result is looked at, on success and on failure alike.
  handles->read.reset();
  handles->write.reset();
  // Failures of the raw exchange become worker errors here, so a device error reads differently
  // than on the library path.
  if (!result) return std::unexpected(HidError::worker(result.error()));
  return std::move(*result);
}

}  // namespace dz::hid_transport
