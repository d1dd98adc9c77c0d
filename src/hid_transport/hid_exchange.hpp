#pragma once
// One request and its matching reply: the 64-byte path through the HID
// library, and the entry point that picks the report path of an interface.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "hid_transport/hid_result.hpp"
#include "hid_transport/hid_worker.hpp"
#include "protocol/frame.hpp"

namespace dz::hid_transport {

using protocol::HidResponse;

struct ReportLengths {
  size_t input = 64;
  size_t output = 64;
  friend bool operator==(const ReportLengths&, const ReportLengths&) = default;
};

inline constexpr size_t kShortReport = 64;
inline constexpr size_t kLongReport = 1021;
inline constexpr uint16_t kLongReportUsagePage = 0xFF82;

// Collections 3 and 4 use 1021-byte reports; otherwise a scan decides (usage
// page 0xFF82 gives 1021), and 64 in every other case.
ReportLengths report_lengths_for_path(const std::string& path);

// Opens the path on the right report path, exchanges one request and closes.
HidResult<HidResponse> hid_request(const std::string& path, uint8_t command, uint8_t target,
                                   std::span<const uint8_t> payload, int32_t timeout_ms);

// One exchange on a device opened through the worker; the device stays open.
HidResult<HidResponse> hid_exchange(OpenedHidDevice& device, uint8_t command, uint8_t target,
                                    std::span<const uint8_t> payload, int32_t timeout_ms,
                                    size_t input_report_length, size_t output_report_length);

}  // namespace dz::hid_transport
