// The HID library on hidapi (hidraw backend).
#include <hidapi/hidapi.h>

#include <cstring>
#include <cwchar>
#include <mutex>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "platform/hid_library.hpp"
#include "platform/hidraw_node_linux.hpp"

namespace dz::platform {
namespace {

// hidapi's own error texts are wide strings; a null text means "no error".
std::optional<std::string> wide_to_utf8(const wchar_t* text) {
  if (!text) return std::nullopt;
  // Each wchar_t is read as one whole code point, which fits Linux, where the type has 32 bits.
  // Surrogates and values above 0x10FFFF become U+FFFD, so 0xD800 gives a replacement character
  // and not broken UTF-8.
  std::string out;
  for (const wchar_t* p = text; *p; ++p) {
    auto c = static_cast<char32_t>(*p);
    bool valid = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    utf8::append_scalar(out, valid ? c : U'\uFFFD');
  }
  return out;
}

// A null device asks hidapi for its global error, the place where failures without a handle are
// told. Call this right after the failing call, since a later hidapi call may replace the text.
std::string error_text(hid_device* device, const char* fallback) {
  auto text = wide_to_utf8(hid_error(device));
  return text && !text->empty() ? *text : std::string(fallback);
}

class HidapiDevice final : public HidDevice {
 public:
  explicit HidapiDevice(hid_device* device) : device_(device) {}
  // The wrapper owns the handle from construction on, so nothing else may close it.
  ~HidapiDevice() override { hid_close(device_); }

  Status write(std::span<const uint8_t> report) override {
    if (hid_write(device_, report.data(), report.size()) < 0) return Err(error_text(device_, "write failed"));
    return {};
  }

  // A time-out is no error: hidapi answers 0 and the caller gets a size of 0. A negative
  // timeout_ms blocks until a report comes.
  Result<size_t> read(std::span<uint8_t> buffer, int timeout_ms) override {
    int n = hid_read_timeout(device_, buffer.data(), buffer.size(), timeout_ms);
    if (n < 0) return Err(error_text(device_, "read failed"));
    return static_cast<size_t>(n);
  }

 private:
  hid_device* device_;
};

class HidapiContext final : public HidContext {
 public:
  ~HidapiContext() override { hid_exit(); }

  Result<std::vector<HidInterfaceInfo>> enumerate() override {
    // Zero for vendor and product matches every device.
    hid_device_info* list = hid_enumerate(0, 0);
    if (!list) {
      // hidapi answers both "nothing attached" and a failure with an empty
      // list; only its error text tells them apart.
      auto text = wide_to_utf8(hid_error(nullptr));
      if (text && !text->empty() && text->find("No HID devices") == std::string::npos) return Err(*text);
      return std::vector<HidInterfaceInfo>{};
    }
    std::vector<HidInterfaceInfo> out;
    for (auto* d = list; d; d = d->next) {
      HidInterfaceInfo info;
      // Path and texts are copied, because the list that holds them is freed below.
      info.path = d->path ? d->path : "";
      info.vendor_id = d->vendor_id;
      info.product_id = d->product_id;
      info.usage_page = d->usage_page;
      info.usage = d->usage;
      info.interface_number = d->interface_number;
      // A string hidapi could not supply is null and stays nullopt, distinct from an empty one.
      info.product = wide_to_utf8(d->product_string);
      info.manufacturer = wide_to_utf8(d->manufacturer_string);
      info.serial = wide_to_utf8(d->serial_number);
      out.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    return out;
  }

  Result<std::unique_ptr<HidDevice>> open_path(const std::string& path) override {
    // Only hidraw character devices are opened: the path may come from
    // outside and the device is opened read-write and written to.
    if (int err = check_hidraw_node(path); err != 0) {
      return Err(fmt::format("not a hidraw device: {}: {}", path, os_error_text(err)));
    }
    hid_device* device = hid_open_path(path.c_str());
    if (!device) return Err(error_text(nullptr, "open failed"));
    return std::unique_ptr<HidDevice>(std::make_unique<HidapiDevice>(device));
  }
};

class HidapiLibrary final : public HidLibrary {
 public:
  std::string name() const override { return "hidapi"; }
  Result<std::unique_ptr<HidContext>> create_context() override {
    // The context is built only after hid_init succeeded, so the hid_exit in its destructor has a
    // matching init.
    if (hid_init() != 0) return Err(error_text(nullptr, "hid_init failed"));
    return std::unique_ptr<HidContext>(std::make_unique<HidapiContext>());
  }
};

}  // namespace

std::shared_ptr<HidLibrary> hidapi_library() {
  // Built on the first call, even with several threads calling at once; later callers share the
  // same object.
  static auto library = std::make_shared<HidapiLibrary>();
  return library;
}

}  // namespace dz::platform
