#pragma once
// The HID library the device link uses for enumeration and the 64-byte report
// path: a context whose creation can fail, enumeration, open by path, write,
// and read with a time-out. The real one is Linux hidraw, one interface per
// top-level collection (hidraw_sysfs_linux.hpp); tests use the device
// simulator in its place (see hid_backend.hpp).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace dz::platform {

// One enumerated HID interface (top-level collection).
struct HidInterfaceInfo {
  std::string path;  // the library's path bytes, as reported
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t usage_page = 0;
  uint16_t usage = 0;
  int32_t interface_number = -1;
  std::optional<std::string> product;       // UTF-8, when the library could read it
  std::optional<std::string> manufacturer;  // likewise
  std::optional<std::string> serial;        // likewise
};

// An opened interface; closed when released. Used by one thread at a time.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // Writes one report (byte 0 is the report ID position). Error: the library's text.
  virtual Status write(std::span<const uint8_t> report) = 0;
  // Reads one input report into the buffer, waiting at most timeout_ms.
  // Returns the number of bytes read, 0 when the time-out passed.
  virtual Result<size_t> read(std::span<uint8_t> buffer, int timeout_ms) = 0;
};

// The library's context: every enumeration and open goes through it.
class HidContext {
 public:
  virtual ~HidContext() = default;
  // All HID interfaces, enumerated afresh. Error: the library's text.
  virtual Result<std::vector<HidInterfaceInfo>> enumerate() = 0;
  // Opens an interface by its path. Only HID interfaces are opened; anything
  // else fails with the library's or the system's text.
  virtual Result<std::unique_ptr<HidDevice>> open_path(const std::string& path) = 0;
};

class HidLibrary {
 public:
  virtual ~HidLibrary() = default;
  // Lower-case name shown in front of the library's error texts ("hidraw").
  virtual std::string name() const = 0;
  // Creates the context; fails with the library's text.
  virtual Result<std::unique_ptr<HidContext>> create_context() = 0;
};

// The real library of this platform (Linux hidraw).
std::shared_ptr<HidLibrary> hidraw_library();

}  // namespace dz::platform
