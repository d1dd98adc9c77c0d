#pragma once
// A reader of HID report descriptors (the bytes the kernel gives for a hidraw
// node): what each top-level collection is (usage page and usage), which
// report IDs it owns, and how long its input, output and feature reports are.
//
// Lengths are counted as Windows counts them, because the device link was
// written against those: the longest report of the kind plus one byte for the
// report ID, whether the descriptor numbers its reports or not (a collection
// of 64-byte reports without IDs has length 65, one with an ID and 63 data
// bytes has length 64). A kind the collection has no report of has length 0.
// On hidraw the bytes written and read for a numbered report are exactly that
// length; for an unnumbered one they are one byte fewer (hidraw neither adds
// nor expects the ID byte then).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace dz::platform {

struct HidTopCollection {
  uint16_t usage_page = 0;
  uint16_t usage = 0;
  // Report IDs of the collection's input reports, in the order first seen
  // (empty when the descriptor does not number its reports).
  std::vector<uint8_t> input_report_ids;
  // Every report ID the collection uses, of any kind, in the order first seen.
  std::vector<uint8_t> report_ids;
  size_t input_report_length = 0;
  size_t output_report_length = 0;
  size_t feature_report_length = 0;
};

struct HidReportDescriptor {
  bool numbered_reports = false;  // the descriptor has a Report ID item
  std::vector<HidTopCollection> collections;
};

// Limits that refuse a malformed or hostile descriptor.
inline constexpr int kMaxCollectionDepth = 32;
inline constexpr int kMaxPushDepth = 32;
inline constexpr size_t kMaxReportBytes = 65536;

// Reads a whole descriptor. Errors name the fault and its byte offset:
// a truncated item, Pop without Push, collections nested deeper than 32,
// a report longer than 64 KiB, an unbalanced End Collection, Report ID 0.
Result<HidReportDescriptor> parse_report_descriptor(std::span<const uint8_t> bytes);

}  // namespace dz::platform
