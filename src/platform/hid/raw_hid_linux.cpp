// Raw long-report handles on Linux hidraw: each handle is a port on the hub
// (only its collection's input reports reach it), and writes and output
// reports are bounded by the caller's time-out on the port's threads. A write
// still stuck in the kernel when its time-out passes cannot be cancelled: the
// handle's next write waits for it, while the output-report fallback goes
// beside it as a request of its own.
#include <cerrno>

#include "platform/hid/hidraw_platform_linux.hpp"
#include "platform/hid/raw_hid.hpp"

namespace dz::platform {
namespace {

RawIoError to_raw_error(const WriteFailure& f) {
  if (f.kind == WriteFailure::Kind::TimedOut) return RawIoError{RawIoError::Stage::TimedOut, 0};
  return RawIoError{RawIoError::Stage::Start, f.code};
}

class HidrawHandle final : public RawHidHandle {
 public:
  HidrawHandle(std::unique_ptr<HidrawPort> port, int output_report_timeout_ms)
      : port_(std::move(port)), output_report_timeout_ms_(output_report_timeout_ms) {}

  std::expected<size_t, RawIoError> write(std::span<const uint8_t> report, int timeout_ms) override {
    auto n = port_->write(report, timeout_ms < 1 ? 1 : timeout_ms);
    if (!n) return std::unexpected(to_raw_error(n.error()));
    return *n;
  }

  std::expected<size_t, RawIoError> read(std::span<uint8_t> buffer, int timeout_ms) override {
    auto n = port_->read(buffer, timeout_ms);
    if (!n) return std::unexpected(RawIoError{RawIoError::Stage::Start, n.error()});
    return *n;
  }

  std::expected<void, int> set_output_report(std::span<const uint8_t> report) override {
    auto sent = port_->set_output_report(report, output_report_timeout_ms_);
    if (!sent) return std::unexpected(sent.error().code);  // ETIMEDOUT when it did not end in time
    return {};
  }

 private:
  std::unique_ptr<HidrawPort> port_;
  int output_report_timeout_ms_;
};

class HidrawRawHid final : public RawHid {
 public:
  explicit HidrawRawHid(HidrawPlatform platform) : platform_(std::move(platform)) {}

  std::expected<std::unique_ptr<RawHidHandle>, int> open(const std::string& path) override {
    auto resolved = resolve_interface_path(platform_.where, path);
    if (!resolved) return std::unexpected(resolved.error());
    // Only hidraw character devices are opened (the real opener checks the
    // node before the open and again on the opened descriptor), and a node
    // given by its own path only when it is the family's.
    std::optional<std::string> refusal;
    auto port = attach_interface(platform_, *resolved, refusal);
    if (refusal) {
      // The raw handles carry only an error number: the refusal's text goes
      // to the application log, once per node.
      log_refused_node(platform_, resolved->node, *refusal);
      return std::unexpected(EPERM);
    }
    if (!port) {
      log_open_failure(platform_, path, resolved->node, port.error());
      return std::unexpected(port.error());
    }
    return std::unique_ptr<RawHidHandle>(
        std::make_unique<HidrawHandle>(std::move(*port), platform_.timings.library_write_timeout_ms));
  }

 private:
  HidrawPlatform platform_;
};

}  // namespace

std::shared_ptr<RawHid> make_hidraw_raw_hid(HidrawPlatform platform) {
  if (!platform.hub) platform.hub = std::make_shared<HidrawHub>(open_hidraw_node, platform.timings);
  return std::make_shared<HidrawRawHid>(std::move(platform));
}

}  // namespace dz::platform
