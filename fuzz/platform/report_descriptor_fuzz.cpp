// Report descriptors come from the device: the reader must never read past
// the bytes, and what it accepts must keep within its own limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/hid/hid_report_descriptor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = dz::platform::parse_report_descriptor(std::span<const uint8_t>(data, size));
  if (!parsed) return 0;
  for (const auto& c : parsed->collections) {
    for (size_t length : {c.input_report_length, c.output_report_length, c.feature_report_length}) {
      if (length > dz::platform::kMaxReportBytes + 1 || length == 1) std::abort();
    }
    for (uint8_t id : c.report_ids) {
      if (id == 0 || !parsed->numbered_reports) std::abort();
    }
    if (c.input_report_ids.size() > c.report_ids.size()) std::abort();
  }
  return 0;
}
