#pragma once
// Discovery: enumerate the family's HID interfaces, probe each with HELLO, and
// find the sibling interfaces of one physical device.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid_transport/hid_device_entry.hpp"
#include "hid_transport/hid_result.hpp"
#include "hid_transport/timings.hpp"
#include "platform/hid/hid_library.hpp"

namespace dz::hid_transport {

// Vendor ids of the device family.
bool is_family_vendor(uint16_t vendor_id);

// "RX USB", "TX USB" or "BOX USB" from the vendor id and the product string.
std::string source_for(uint16_t vendor_id, const std::optional<std::string>& product);

// Role name of the HELLO reply's role byte: 1 "RX", 2..5 "TX", 6 "BOX", else "LOCAL".
std::string role_name(uint8_t role);

struct HelloResult {
  uint8_t protocol_version = 0;
  std::optional<std::string> role;
};

// One HELLO probe of a path: open, write, one read, check, close. Any failure
// is none.
std::optional<HelloResult> hello_probe(platform::HidContext& context, const std::string& path,
                                       int read_timeout_ms);

// Stable order: collection index (none last), usage page, usage.
void order_scan_results(std::vector<HidDeviceEntry>& entries);

// Stable order: HELLO-answering first, collection index (none last), path bytes.
void order_sibling_interfaces(std::vector<HidDeviceEntry>& entries);

// The scan; runs on the HID worker thread only (everyone else calls
// hid_worker_list).
HidResult<std::vector<HidDeviceEntry>> scan_hid_devices(platform::HidContext& context,
                                                        const std::string& library_name,
                                                        const Timings& timings = {});

// The interfaces of the physical device behind a path (through the worker's
// scan), HELLO-answering first; empty when the scan does not list the path.
HidResult<std::vector<HidDeviceEntry>> hid_sibling_interfaces(const std::string& path);

// The sibling rule applied to an already scanned list.
std::vector<HidDeviceEntry> sibling_interfaces_in(const std::vector<HidDeviceEntry>& scanned,
                                                  const std::string& path);

}  // namespace dz::hid_transport
