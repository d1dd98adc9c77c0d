#pragma once
// Report descriptors for tests, written item by item: the receiver's four
// collections, a keyboard with numbered reports, and a builder for others.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace dz::test_hid {

class DescriptorBuilder {
 public:
  // A short item with the smallest data size that holds the value.
  DescriptorBuilder& item(uint8_t type, uint8_t tag, uint32_t value) {
    int size = value == 0 ? 0 : value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4;
    return sized(type, tag, value, size);
  }
  DescriptorBuilder& sized(uint8_t type, uint8_t tag, uint32_t value, int size) {
    uint8_t code = size == 4 ? 3 : static_cast<uint8_t>(size);
    bytes.push_back(static_cast<uint8_t>(tag << 4 | type << 2 | code));
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  DescriptorBuilder& raw(std::initializer_list<uint8_t> b) {
    bytes.insert(bytes.end(), b);
    return *this;
  }
  DescriptorBuilder& usage_page(uint32_t v) { return item(1, 0x0, v); }
  DescriptorBuilder& usage(uint32_t v) { return item(2, 0x0, v); }
  DescriptorBuilder& extended_usage(uint16_t page, uint16_t usage) {
    return sized(2, 0x0, static_cast<uint32_t>(page) << 16 | usage, 4);
  }
  DescriptorBuilder& logical(int32_t min, int32_t max) { return item(1, 0x1, uint32_t(min) & 0xFF).item(1, 0x2, max); }
  DescriptorBuilder& report_size(uint32_t v) { return item(1, 0x7, v); }
  DescriptorBuilder& report_count(uint32_t v) { return item(1, 0x9, v); }
  DescriptorBuilder& report_id(uint32_t v) { return item(1, 0x8, v); }
  DescriptorBuilder& push() { return item(1, 0xA, 0); }
  DescriptorBuilder& pop() { return item(1, 0xB, 0); }
  DescriptorBuilder& collection(uint8_t kind = 1) { return sized(0, 0xA, kind, 1); }
  DescriptorBuilder& end_collection() { return item(0, 0xC, 0); }
  DescriptorBuilder& input(uint32_t flags = 2) { return item(0, 0x8, flags); }
  DescriptorBuilder& output(uint32_t flags = 2) { return item(0, 0x9, flags); }
  DescriptorBuilder& feature(uint32_t flags = 2) { return item(0, 0xB, flags); }
  // One vendor collection with the given report ID (0: none) and data bytes
  // per input and output report.
  DescriptorBuilder& vendor_collection(uint16_t page, uint8_t usage_value, uint8_t id, uint32_t bytes_per_report) {
    usage_page(page).usage(usage_value).collection(1);
    if (id != 0) report_id(id);
    logical(0, 255).report_size(8).report_count(bytes_per_report).usage(usage_value).input();
    usage(usage_value).output();
    return end_collection();
  }
  std::vector<uint8_t> bytes;
};

// The receiver's interface: COL01 vendor page 0xFF00 and COL02 consumer
// control with 64-byte reports, COL03 vendor page 0xFF90 and COL04 vendor
// page 0xFF82 with 1021-byte reports (Windows lengths: a report ID plus 63
// or 1020 data bytes). The IDs are 1 to 4 unless given.
inline std::vector<uint8_t> receiver_descriptor(std::array<uint8_t, 4> ids = {1, 2, 3, 4}) {
  DescriptorBuilder b;
  b.vendor_collection(0xFF00, 0x01, ids[0], 63);
  b.vendor_collection(0x000C, 0x01, ids[1], 63);
  b.vendor_collection(0xFF90, 0x01, ids[2], 1020);
  b.vendor_collection(0xFF82, 0x01, ids[3], 1020);
  return b.bytes;
}

// One collection of 64-byte reports without report IDs (the charge case).
inline std::vector<uint8_t> single_collection_descriptor() {
  DescriptorBuilder b;
  b.vendor_collection(0xFF00, 0x01, 0, 64);
  return b.bytes;
}

// A keyboard (report 1: modifiers, reserved byte, six keys; LED output
// report 1 of five bits padded to a byte) and a consumer control collection
// (report 2: one 16-bit usage), as boot keyboards with media keys have.
inline std::vector<uint8_t> keyboard_descriptor() {
  DescriptorBuilder b;
  b.usage_page(0x01).usage(0x06).collection(1).report_id(1);
  b.usage_page(0x07).item(2, 0x1, 0xE0).item(2, 0x2, 0xE7).logical(0, 1).report_size(1).report_count(8).input(2);
  b.report_count(1).report_size(8).input(1);
  b.usage_page(0x08).item(2, 0x1, 1).item(2, 0x2, 5).report_count(5).report_size(1).output(2);
  b.report_count(1).report_size(3).output(1);
  b.usage_page(0x07).item(2, 0x1, 0).item(2, 0x2, 0x65).logical(0, 0x65).report_size(8).report_count(6).input(0);
  b.end_collection();
  b.usage_page(0x0C).usage(0x01).collection(1).report_id(2);
  b.logical(0, 0x3FF).item(2, 0x1, 0).item(2, 0x2, 0x3FF).report_size(16).report_count(1).input(0);
  b.end_collection();
  return b.bytes;
}

}  // namespace dz::test_hid
