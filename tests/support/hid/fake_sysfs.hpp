#pragma once
// A temporary folder laid out like the parts of /sys that the hidraw listing
// reads: /sys/class/hidraw/hidrawN/device pointing at the HID device, which
// sits in its USB interface's folder, which sits in the USB device's folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace dz::test_hid {

struct FakeUsbHid {
  std::string node = "hidraw0";
  std::string usb_device = "1-2";  // the USB device's sysfs name: bus and port chain
  uint32_t vid = 0x10D6;  // the kernel keeps 32 bits; USB ids have 16
  uint16_t pid = 0x1234;
  int interface_number = 0;
  std::optional<std::string> product, manufacturer, serial;
  std::vector<uint8_t> descriptor;
  uint32_t bus = 3;  // 3 USB; others have no USB folders
};

class FakeSysfs {
 public:
  FakeSysfs() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/dz-sysfs-XXXXXX";
    std::vector<char> buffer(tmpl.begin(), tmpl.end());
    buffer.push_back('\0');
    root = ::mkdtemp(buffer.data());
    std::filesystem::create_directories(root / "sys" / "class" / "hidraw");
    std::filesystem::create_directories(root / "dev");
  }
  ~FakeSysfs() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  std::filesystem::path sysfs() const { return root / "sys"; }
  std::filesystem::path dev() const { return root / "dev"; }

  void add(const FakeUsbHid& d, int hid_sequence = 1) {
    namespace fs = std::filesystem;
    fs::path usb_device = sysfs() / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / d.usb_device;
    fs::path usb_interface = usb_device / fmt::format("{}:1.{}", d.usb_device, d.interface_number);
    fs::path parent = d.bus == 3 ? usb_interface : sysfs() / "devices" / "virtual" / "misc" / "uhid";
    fs::path hid = parent / fmt::format("{:04X}:{:04X}:{:04X}.{:04X}", d.bus, d.vid, d.pid, hid_sequence);
    fs::create_directories(hid);
    if (d.bus == 3) {
      write(usb_device / "idVendor", fmt::format("{:04x}\n", d.vid));
      write(usb_device / "idProduct", fmt::format("{:04x}\n", d.pid));
      if (d.product) write(usb_device / "product", *d.product + "\n");
      if (d.manufacturer) write(usb_device / "manufacturer", *d.manufacturer + "\n");
      if (d.serial) write(usb_device / "serial", *d.serial + "\n");
      write(usb_interface / "bInterfaceNumber", fmt::format("{:02x}\n", d.interface_number));
    }
    write(hid / "uevent", fmt::format("DRIVER=hid-generic\nHID_ID={:04X}:{:08X}:{:08X}\nHID_NAME={}\nHID_UNIQ=\n",
                                      d.bus, d.vid, d.pid, d.product.value_or("")));
    std::ofstream(hid / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(d.descriptor.data()), static_cast<std::streamsize>(d.descriptor.size()));
    fs::path entry = sysfs() / "class" / "hidraw" / d.node;
    fs::create_directories(entry);
    fs::create_directory_symlink(hid, entry / "device");
  }

  std::filesystem::path root;

 private:
  static void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }
};

}  // namespace dz::test_hid
