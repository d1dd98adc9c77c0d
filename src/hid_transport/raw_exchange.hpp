#pragma once
// The long-report exchange on two raw handles (read and write) of one
// interface path, with every failure as a text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/result.hpp"
#include "platform/hid/raw_hid.hpp"
#include "protocol/frame.hpp"

namespace dz::hid_transport {

struct RawHidHandles {
  std::unique_ptr<platform::RawHidHandle> read;
  std::unique_ptr<platform::RawHidHandle> write;
  size_t input_report_length = 0;
  size_t output_report_length = 0;
};

// Opens the path twice (read handle first) on the installed raw backend.
// "CreateFileW read failed: {}" / "CreateFileW write failed: {}".
Result<RawHidHandles> open_raw_hid_handles(const std::string& path, size_t input_report_length,
                                           size_t output_report_length);
Result<RawHidHandles> open_raw_hid_handles(platform::RawHid& raw, const std::string& path,
                                           size_t input_report_length, size_t output_report_length);

// One request and its matching reply over long reports.
Result<protocol::HidResponse> hid_exchange_raw(RawHidHandles& handles, uint8_t command, uint8_t target,
                                               std::span<const uint8_t> payload, int32_t timeout_ms);

}  // namespace dz::hid_transport
