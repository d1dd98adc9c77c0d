// The HID library on Linux hidraw: the listing gives one interface per
// top-level collection (see hidraw_sysfs_linux.hpp), and an opened interface
// is a handle on the hub that sees only its collection's input reports.
#include <algorithm>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "platform/hid/hid_library.hpp"
#include "platform/hid/hidraw_platform_linux.hpp"

namespace dz::platform {
namespace {

class HidrawDevice final : public HidDevice {
 public:
  HidrawDevice(std::unique_ptr<HidrawPort> port, size_t padded_length, int write_timeout_ms)
      : port_(std::move(port)), padded_length_(padded_length), write_timeout_ms_(write_timeout_ms) {}

  Status write(std::span<const uint8_t> report) override {
    // A report shorter than the collection's output report is padded with
    // zeros, as the library does on Windows.
    std::vector<uint8_t> bytes(report.begin(), report.end());
    if (bytes.size() < padded_length_) bytes.resize(padded_length_, 0);
    auto written = port_->write(bytes, write_timeout_ms_);
    if (written) return {};
    if (written.error().kind == WriteFailure::Kind::TimedOut) {
      return Err(fmt::format("hid_write: write timed out after {}ms", write_timeout_ms_));
    }
    return Err(fmt::format("hid_write: {}", os_error_text(written.error().code)));
  }

  Result<size_t> read(std::span<uint8_t> buffer, int timeout_ms) override {
    auto n = port_->read(buffer, timeout_ms);
    if (!n) return Err(fmt::format("hid_read_timeout: {}", os_error_text(n.error())));
    return *n;
  }

 private:
  std::unique_ptr<HidrawPort> port_;
  size_t padded_length_;
  int write_timeout_ms_;
};

class HidrawContext final : public HidContext {
 public:
  explicit HidrawContext(HidrawPlatform platform) : platform_(std::move(platform)) {}

  Result<std::vector<HidInterfaceInfo>> enumerate() override {
    std::vector<HidInterfaceInfo> out;
    for (auto& c : list_hidraw_collections(platform_.where)) out.push_back(std::move(c.info));
    return out;
  }

  Result<std::unique_ptr<HidDevice>> open_path(const std::string& path) override {
    auto resolved = resolve_interface_path(platform_.where, path);
    if (!resolved) {
      return Err(fmt::format("hid_open_path: failed to open device {}: {}", path, os_error_text(resolved.error())));
    }
    std::optional<std::string> refusal;
    auto port = attach_interface(platform_, *resolved, refusal);
    if (refusal) return Err(std::move(*refusal));
    if (!port) {
      int err = port.error();
      log_open_failure(platform_, path, resolved->node, err);
      // Only hidraw nodes are opened: the path may come from outside and the
      // device is written to.
      if (err == ENODEV) return Err(fmt::format("not a hidraw device: {}: {}", resolved->node, os_error_text(err)));
      return Err(fmt::format("hid_open_path: failed to open device {}: {}", resolved->node, os_error_text(err)));
    }
    // hidraw takes a numbered report with its ID byte and an unnumbered one
    // without it, so the Windows length counts one byte too many for the latter.
    size_t padded = resolved->output_report_length;
    if (padded > 0 && !resolved->numbered_reports) padded -= 1;
    return std::unique_ptr<HidDevice>(
        std::make_unique<HidrawDevice>(std::move(*port), padded, platform_.timings.library_write_timeout_ms));
  }

 private:
  HidrawPlatform platform_;
};

class HidrawLibrary final : public HidLibrary {
 public:
  explicit HidrawLibrary(HidrawPlatform platform) : platform_(std::move(platform)) {}
  std::string name() const override { return "hidraw"; }
  Result<std::unique_ptr<HidContext>> create_context() override {
    return std::unique_ptr<HidContext>(std::make_unique<HidrawContext>(platform_));
  }

 private:
  HidrawPlatform platform_;
};

}  // namespace

std::shared_ptr<HidLibrary> make_hidraw_library(HidrawPlatform platform) {
  if (!platform.hub) platform.hub = std::make_shared<HidrawHub>(open_hidraw_node, platform.timings);
  return std::make_shared<HidrawLibrary>(std::move(platform));
}

}  // namespace dz::platform
