#include "platform/hid/hidraw_sysfs_linux.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "hid_transport/hid_paths.hpp"
#include "device_service/candidates.hpp"
#include "hid_transport/hid_scan.hpp"
#include "platform/hid/hidraw_platform_linux.hpp"
#include "support/hid/fake_sysfs.hpp"
#include "support/hid/report_descriptors.hpp"

namespace dz::platform {
namespace {

using test_hid::FakeSysfs;
using test_hid::FakeUsbHid;

FakeUsbHid receiver(std::string node, std::string usb_device) {
  FakeUsbHid d;
  d.node = std::move(node);
  d.usb_device = std::move(usb_device);
  d.product = "RQ52 Wireless RX";
  d.manufacturer = "DeziZovav";
  d.serial = "RX0000000001";
  d.descriptor = test_hid::receiver_descriptor();
  return d;
}

HidrawSysfs where(const FakeSysfs& fake) { return HidrawSysfs{fake.sysfs(), fake.dev()}; }

TEST(HidrawListing, OneWindowsFormInterfacePerTopLevelCollection) {
  FakeSysfs fake;
  fake.add(receiver("hidraw3", "1-2.4"));
  auto listed = list_hidraw_collections(where(fake));
  ASSERT_EQ(listed.size(), 4u);

  const uint16_t pages[] = {0xFF00, 0x000C, 0xFF90, 0xFF82};
  for (size_t i = 0; i < listed.size(); ++i) {
    const auto& c = listed[i];
    SCOPED_TRACE(c.info.path);
    EXPECT_EQ(c.info.path, fmt::format("\\\\?\\hid#vid_10d6&pid_1234&mi_00&col0{}#1-2.4&0&000{}#"
                                       "{{4d1e55b2-f16f-11cf-88cb-001111000030}}",
                                       i + 1, i));
    EXPECT_EQ(hid_transport::hid_collection_index(c.info.path), i + 1);
    EXPECT_EQ(hid_transport::physical_id_from_path(c.info.path), "vid_10d6&pid_1234&mi_00#1-2.4&0");
    EXPECT_EQ(hid_transport::short_hid_path(c.info.path), fmt::format("vid_10d6&pid_1234&mi_00&col0{}", i + 1));
    EXPECT_EQ(c.info.usage_page, pages[i]);
    EXPECT_EQ(c.info.usage, 1);
    EXPECT_EQ(c.info.interface_number, 0);
    EXPECT_EQ(c.info.product, "RQ52 Wireless RX");
    EXPECT_EQ(c.info.manufacturer, "DeziZovav");
    EXPECT_EQ(c.info.serial, "RX0000000001");
    EXPECT_EQ(c.node, fake.dev() / "hidraw3");
    EXPECT_EQ(c.route.own_ids, std::vector<uint8_t>{static_cast<uint8_t>(i + 1)});
  }
  EXPECT_EQ(listed[0].output_report_length, 64u);
  EXPECT_EQ(listed[3].input_report_length, 1021u);
}

TEST(HidrawListing, DevicesPortsVendorsAndUnreadableDescriptors) {
  FakeSysfs fake;
  fake.add(receiver("hidraw10", "3-1"));
  fake.add(receiver("hidraw2", "1-2"));  // the same model on another port
  FakeUsbHid box;
  box.node = "hidraw4";
  box.usb_device = "1-3";
  box.vid = 0x2207;
  box.pid = 0x0019;
  box.product = "RQ52 Charging Case";
  box.descriptor = test_hid::single_collection_descriptor();
  fake.add(box);
  FakeUsbHid mouse = box;  // another vendor: not listed
  mouse.node = "hidraw0";
  mouse.usb_device = "1-5";
  mouse.vid = 0x046D;
  fake.add(mouse);
  FakeUsbHid wide = box;  // a vendor id whose low 16 bits are the family's: not listed
  wide.node = "hidraw7";
  wide.usb_device = "1-7";
  wide.vid = 0x000110D6;
  fake.add(wide);
  FakeUsbHid broken = box;  // a descriptor that does not parse: listed whole
  broken.node = "hidraw5";
  broken.usb_device = "1-6";
  broken.descriptor = {0x05, 0x01, 0xB4};
  fake.add(broken);

  auto listed = list_hidraw_collections(where(fake));
  ASSERT_EQ(listed.size(), 10u);
  // Nodes in number order: hidraw2, hidraw4, hidraw5, hidraw10.
  EXPECT_EQ(listed[0].node.filename(), "hidraw2");
  EXPECT_EQ(listed[4].node.filename(), "hidraw4");
  EXPECT_EQ(listed[5].node.filename(), "hidraw5");
  EXPECT_EQ(listed[6].node.filename(), "hidraw10");

  // One collection: no "&col" part and the suffix 0000, as on Windows.
  EXPECT_EQ(listed[4].info.path,
            "\\\\?\\hid#vid_2207&pid_0019&mi_00#1-3&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  EXPECT_EQ(hid_transport::hid_collection_index(listed[4].info.path), std::nullopt);
  EXPECT_TRUE(listed[4].route.everything);
  EXPECT_EQ(listed[5].info.usage_page, 0);
  EXPECT_TRUE(listed[5].route.everything);

  // Two ports: two physical devices.
  EXPECT_NE(hid_transport::physical_id_from_path(listed[0].info.path),
            hid_transport::physical_id_from_path(listed[6].info.path));
  EXPECT_TRUE(list_hidraw_collections(HidrawSysfs{fake.root / "nowhere", fake.dev()}).empty());
}

// The ids of a node found by its device number, as the kernel keeps them:
// the whole 32 bits, and only for a character device of the hidraw class.
TEST(HidrawListing, DeviceNumbersLeadToTheWholeIds) {
  FakeSysfs fake;
  FakeUsbHid wide = receiver("hidraw4", "1-2");
  wide.vid = 0x000110D6;
  fake.add(wide);
  fake.add(receiver("hidraw5", "1-3"));
  namespace fs = std::filesystem;
  fs::create_directories(fake.sysfs() / "dev" / "char");
  fs::create_directories(fake.sysfs() / "class" / "mem");
  for (const char* node : {"hidraw4", "hidraw5"}) {
    fs::create_directory_symlink(fake.sysfs() / "class" / "hidraw", fake.sysfs() / "class" / "hidraw" / node / "subsystem");
  }
  fs::create_directory_symlink(fake.sysfs() / "class" / "hidraw" / "hidraw4", fake.sysfs() / "dev" / "char" / "241:4");
  fs::create_directory_symlink(fake.sysfs() / "class" / "hidraw" / "hidraw5", fake.sysfs() / "dev" / "char" / "241:5");
  fs::create_directories(fake.sysfs() / "dev" / "char" / "1:3");
  fs::create_directory_symlink(fake.sysfs() / "class" / "mem", fake.sysfs() / "dev" / "char" / "1:3" / "subsystem");

  auto ids = hidraw_char_device_ids(where(fake), 241, 4);
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->bus, 3u);
  EXPECT_EQ(ids->vendor, 0x000110D6u);
  EXPECT_EQ(ids->product, 0x1234u);
  EXPECT_FALSE(is_family_vendor(ids->vendor));
  EXPECT_TRUE(is_family_vendor(hidraw_char_device_ids(where(fake), 241, 5)->vendor));
  EXPECT_FALSE(hidraw_char_device_ids(where(fake), 1, 3)) << "not a hidraw node";
  EXPECT_FALSE(hidraw_char_device_ids(where(fake), 241, 9)) << "no such device";
}

// The scan of the device link sees what it sees on Windows: four interfaces
// of one physical device, ordered by collection, siblings of one another.
TEST(HidrawListing, TheDeviceLinkScanGroupsAndOrdersLikeWindows) {
  FakeSysfs fake;
  fake.add(receiver("hidraw1", "1-2"));
  HidrawPlatform platform;
  platform.where = where(fake);
  platform.hub = std::make_shared<HidrawHub>([](const std::string&) -> std::expected<int, int> {
    return std::unexpected(ENOENT);
  });
  auto context = make_hidraw_library(platform)->create_context();
  ASSERT_TRUE(context.has_value());
  auto scanned = hid_transport::scan_hid_devices(**context, "hidraw");
  ASSERT_TRUE(scanned.has_value()) << scanned.error().text();
  ASSERT_EQ(scanned->size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(hid_transport::short_hid_path((*scanned)[i].path), fmt::format("vid_10d6&pid_1234&mi_00&col0{}", i + 1));
    EXPECT_EQ((*scanned)[i].source, "RX USB");
    EXPECT_FALSE((*scanned)[i].protocol_ok);
  }
  auto siblings = hid_transport::sibling_interfaces_in(*scanned, (*scanned)[2].path);
  EXPECT_EQ(siblings.size(), 4u);
}

// The candidate list of the device service for a COL01 path: the same
// collections in the same order as for the Windows paths of the same device
// (the simulator's), and the same made-up variants that name no interface.
TEST(HidrawListing, CandidatePathsMatchThoseOfTheWindowsPaths) {
  FakeSysfs fake;
  fake.add(receiver("hidraw1", "1-2"));
  auto listed = list_hidraw_collections(where(fake));
  ASSERT_EQ(listed.size(), 4u);
  auto entries_of = [](const std::vector<std::string>& paths) {
    std::vector<hid_transport::HidDeviceEntry> out;
    const uint16_t pages[] = {0xFF00, 0x000C, 0xFF90, 0xFF82};
    for (size_t i = 0; i < paths.size(); ++i) {
      hid_transport::HidDeviceEntry e;
      e.path = paths[i];
      e.physical_id = hid_transport::physical_id_from_path(paths[i]);
      e.vid = 0x10D6;
      e.pid = 0x1234;
      e.usage_page = pages[i];
      e.protocol_ok = i != 1;  // COL02 (consumer control) does not answer HELLO
      out.push_back(std::move(e));
    }
    return out;
  };
  std::vector<std::string> linux_paths, windows_paths;
  for (size_t i = 0; i < 4; ++i) {
    linux_paths.push_back(listed[i].info.path);
    windows_paths.push_back(fmt::format(
        "\\\\?\\hid#vid_10d6&pid_1234&mi_00&col0{}#7&2b3c4d5e&0&000{}#{{4d1e55b2-f16f-11cf-88cb-001111000030}}",
        i + 1, i));
  }
  auto shape = [](const std::vector<std::string>& candidates, const std::vector<std::string>& real) {
    std::vector<std::string> out;
    for (const auto& c : candidates) {
      bool is_real = std::find(real.begin(), real.end(), c) != real.end();
      out.push_back(hid_transport::short_hid_path(c) + (is_real ? "" : " (variant)"));
    }
    return out;
  };
  auto linux_siblings = hid_transport::sibling_interfaces_in(entries_of(linux_paths), linux_paths[0]);
  auto windows_siblings = hid_transport::sibling_interfaces_in(entries_of(windows_paths), windows_paths[0]);
  auto on_linux = shape(device_service::candidate_paths_from(linux_paths[0], linux_siblings), linux_paths);
  auto on_windows = shape(device_service::candidate_paths_from(windows_paths[0], windows_siblings), windows_paths);
  EXPECT_EQ(on_linux, on_windows);
  ASSERT_FALSE(on_linux.empty());
  EXPECT_EQ(on_linux[0], "vid_10d6&pid_1234&mi_00&col03");
}

TEST(HidrawListing, PathsMapBackToTheirNodeAndRoute) {
  FakeSysfs fake;
  fake.add(receiver("hidraw7", "2-1"));
  auto listed = list_hidraw_collections(where(fake));
  ASSERT_EQ(listed.size(), 4u);
  auto col3 = resolve_interface_path(where(fake), listed[2].info.path);
  ASSERT_TRUE(col3.has_value());
  EXPECT_EQ(col3->node, (fake.dev() / "hidraw7").string());
  EXPECT_EQ(col3->route.own_ids, std::vector<uint8_t>{3});
  EXPECT_TRUE(col3->numbered_reports);
  EXPECT_EQ(col3->output_report_length, 1021u);

  // An interface path that is not listed (another collection, another port,
  // a device gone) does not open some other node.
  std::string other = listed[2].info.path;
  other.replace(other.find("&col03"), 6, "&col05");
  EXPECT_EQ(resolve_interface_path(where(fake), other).error(), ENOENT);
  EXPECT_EQ(resolve_interface_path(where(fake), std::string("\\\\?\\hid#a\0b", 11)).error(), ENOENT);
  // A node path opens the whole node; the opener checks it is a hidraw node.
  auto whole = resolve_interface_path(where(fake), "/dev/hidraw7");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->node, "/dev/hidraw7");
  EXPECT_TRUE(whole->route.everything);
}

}  // namespace
}  // namespace dz::platform
