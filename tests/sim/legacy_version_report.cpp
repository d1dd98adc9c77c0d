/*
 * Answers the older version report at the level of an opened handle, where every write and read
 * passes through a wrapper. The library wrapper creates context wrappers, and these wrap each
 * device they open together with the simulated device and collection behind its path. A write goes
 * to the inner handle first and may then queue a reply; a later read takes queued replies before
 * it asks the inner handle. The queue belongs to one handle, so a reply is read back only through
 * the handle that wrote the request.
 */
#include "sim/legacy_version_report.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>

#include "sim/family_device.hpp"

namespace dz::sim {
namespace {

// Ignores case for ASCII letters only. The size check must come first, since std::equal is given
// no end for b and would run past a shorter one.
bool same_path(const std::string& a, const std::string& b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

struct Endpoint {
  std::shared_ptr<SimDevice> device;
  std::shared_ptr<FamilyDevice> family;
  uint8_t collection = 0;
};

// The first collection whose path matches wins. Without a match both pointers stay null, and the
// handle then just forwards to the inner one.
Endpoint endpoint_of(Simulator& sim, const std::string& path) {
  for (const auto& device : sim.devices()) {
    for (const auto& c : device->model().collections) {
      if (same_path(device->path(c.number), path)) return {device, family_device_of(*device), c.number};
    }
  }
  return {};
}

class LegacyAwareDevice final : public platform::HidDevice {
 public:
  LegacyAwareDevice(std::unique_ptr<platform::HidDevice> inner, Endpoint endpoint)
      : inner_(std::move(inner)), endpoint_(std::move(endpoint)) {}

  Status write(std::span<const uint8_t> report) override {
    // A failed write returns here, so it never leaves a reply behind for a later read.
    if (auto written = inner_->write(report); !written) return written;
    if (endpoint_.family) {
      if (auto reply = endpoint_.family->legacy_version_reply(endpoint_.collection, report)) {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(*reply));
      }
    }
    return {};
  }

  Result<size_t> read(std::span<uint8_t> buffer, int timeout_ms) override {
    {
      std::lock_guard lock(mutex_);
      // A handle whose reads fail gives no reply; the library read reports the failure.
      const bool readable = endpoint_.device && !endpoint_.device->faults(endpoint_.collection).read_error;
      if (readable && !replies_.empty()) {
        const auto reply = std::move(replies_.front());
        replies_.pop_front();
        // The collection's short-read fault cuts these reads like any other.
        const auto faults = endpoint_.device->faults(endpoint_.collection);
        // The smallest limit wins: a 64-byte buffer, a 6-byte reply and a short read of 3 give 3
        // bytes. The reply has already left the queue, so its other 3 bytes are dropped.
        const size_t n = std::min({buffer.size(), reply.size(), faults.short_read.value_or(reply.size())});
        std::copy_n(reply.begin(), n, buffer.begin());
        return n;
      }
    }
    // The lock is released by now, so a read waiting here does not block a write from another
    // thread.
    return inner_->read(buffer, timeout_ms);
  }

 private:
  std::unique_ptr<platform::HidDevice> inner_;
  Endpoint endpoint_;
  std::mutex mutex_;
  std::deque<std::vector<uint8_t>> replies_;
};

class LegacyAwareContext final : public platform::HidContext {
 public:
  LegacyAwareContext(std::unique_ptr<platform::HidContext> inner, std::shared_ptr<Simulator> sim)
      : inner_(std::move(inner)), sim_(std::move(sim)) {}

  Result<std::vector<platform::HidInterfaceInfo>> enumerate() override { return inner_->enumerate(); }

  Result<std::unique_ptr<platform::HidDevice>> open_path(const std::string& path) override {
    auto opened = inner_->open_path(path);
    if (!opened) return Err(std::move(opened.error()));
    return std::unique_ptr<platform::HidDevice>(
        std::make_unique<LegacyAwareDevice>(std::move(*opened), endpoint_of(*sim_, path)));
  }

 private:
  std::unique_ptr<platform::HidContext> inner_;
  std::shared_ptr<Simulator> sim_;
};

class LegacyAwareLibrary final : public platform::HidLibrary {
 public:
  // sim_ has to stay declared before inner_: members initialize in declaration order, and inner_
  // is obtained through sim_ once the parameter has been moved from.
  explicit LegacyAwareLibrary(std::shared_ptr<Simulator> sim) : sim_(std::move(sim)), inner_(sim_->hid_library()) {}
  std::string name() const override { return inner_->name(); }
  Result<std::unique_ptr<platform::HidContext>> create_context() override {
    auto context = inner_->create_context();
    if (!context) return Err(std::move(context.error()));
    return std::unique_ptr<platform::HidContext>(std::make_unique<LegacyAwareContext>(std::move(*context), sim_));
  }

 private:
  std::shared_ptr<Simulator> sim_;
  std::shared_ptr<platform::HidLibrary> inner_;
};

}  // namespace

std::shared_ptr<platform::HidLibrary> with_legacy_version_reports(std::shared_ptr<Simulator> sim) {
  return std::make_shared<LegacyAwareLibrary>(std::move(sim));
}

platform::HidBackend family_backend(const std::shared_ptr<Simulator>& sim) {
  return platform::HidBackend{with_legacy_version_reports(sim), sim->raw_hid()};
}

std::shared_ptr<Simulator> install_family_simulator() {
  // Never destroyed: detached device jobs may still use it while the process exits.
  static auto* const sim = new std::shared_ptr<Simulator>([] {
    auto s = std::make_shared<Simulator>();
    // A failed install is only printed; the simulator is still returned, and later calls do not
    // try again.
    if (auto installed = platform::set_hid_backend(family_backend(s)); !installed) {
      std::fprintf(stderr, "device simulator not installed: %s\n", installed.error().c_str());
    }
    return s;
  }());
  return *sim;
}

}  // namespace dz::sim
