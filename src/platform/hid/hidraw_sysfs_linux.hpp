#pragma once
// The HID interfaces of the family as the device link expects to see them:
// one entry per top-level collection of every hidraw node, each with its own
// interface path in the Windows form that the path functions of the device
// link read ("\\?\hid#vid_10d6&pid_1234&mi_00&col03#1-2.3&0&0002#{...}").
//
// One hidraw node carries all collections of a USB interface. The reader of
// the node's report descriptor (from sysfs) gives each collection's usage,
// report IDs and report lengths; the path's instance text is the USB device's
// sysfs name (its bus and port chain), shared by all interfaces of one
// physical device and stable while it stays plugged in. The collection part
// "&colNN" and the instance suffix "&NNNN" (collection number - 1) follow
// the Windows form; a node with a single top-level collection has neither
// "&col" nor a collection suffix ("&0000").
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/hid_library.hpp"

namespace dz::platform {

// Where the kernel's device tree and the device nodes are (the real ones by
// default; tests lay out a temporary folder the same way).
struct HidrawSysfs {
  std::filesystem::path sysfs_root = "/sys";
  std::filesystem::path dev_root = "/dev";
};

// Which input reports of a node reach one opened collection.
struct ReportRoute {
  bool everything = true;             // unnumbered reports, or a whole-node handle
  std::vector<uint8_t> own_ids;       // input report IDs of the collection
  std::vector<uint8_t> claimed_ids;   // input report IDs of every collection of the node
  // A numbered report goes to the collection that declares its ID; a report
  // whose ID no collection of the node declares reaches every handle, so that
  // nothing the device sends is lost.
  bool accepts(const uint8_t* report, size_t size) const;
};

struct HidrawCollection {
  HidInterfaceInfo info;           // info.path is the synthesised interface path
  std::filesystem::path node;      // the hidraw node behind it
  std::optional<uint8_t> collection;  // 1-based; none for a node of one collection
  ReportRoute route;
  bool numbered_reports = false;
  size_t input_report_length = 0;   // Windows count (report-ID byte included)
  size_t output_report_length = 0;  // likewise
};

// The family's vendor ids; nodes of other vendors are not listed. The whole
// id is compared: the kernel keeps 32 bits, and 0x000110D6 is no family id.
bool is_family_vendor(uint32_t vendor_id);

// The ids of a HID device as the kernel keeps them, each up to 32 bits wide
// (the HID_ID of its uevent, "0003:000010D6:00001234").
struct HidIds {
  uint32_t bus = 0;
  uint32_t vendor = 0;
  uint32_t product = 0;
};

// The HID_ID of the hidraw node with this device number, when sysfs has one.
std::optional<HidIds> hidraw_char_device_ids(const HidrawSysfs& where, unsigned major, unsigned minor);

// Every collection of every hidraw node of the family, nodes in name order
// (hidraw0, hidraw1, ..., numerically), collections in descriptor order.
// A node whose descriptor cannot be read or parsed is listed once, whole,
// with usage page and usage 0 and a path without a collection part. No
// hidraw class folder at all is an empty list.
std::vector<HidrawCollection> list_hidraw_collections(const HidrawSysfs& where);

// The path text of one collection (collection none: a single-collection node).
std::string synthesise_interface_path(uint16_t vendor_id, uint16_t product_id, int32_t interface_number,
                                      std::optional<uint8_t> collection, const std::string& instance);

}  // namespace dz::platform
