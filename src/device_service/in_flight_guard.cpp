#include "device_service/in_flight_guard.hpp"

#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "common/clock.hpp"

namespace dz::device_service {
namespace {

struct InFlightDevicePaths {
  std::mutex mutex;
  // Set for good when a failure escaped while the set was being changed.
  bool poisoned = false;
  std::unordered_set<std::string> paths;
  // Told of every release, for the callers that wait for a path to be free.
  std::condition_variable released;
};

// Created on first use and never destroyed, so detached jobs that still run
// while the process exits can release their paths safely.
InFlightDevicePaths& in_flight_device_paths() {
  static auto* const set = new InFlightDevicePaths();
  return *set;
}

}  // namespace

Result<DeviceCommandGuard> DeviceCommandGuard::acquire(std::string_view path, std::string_view label,
                                                       const GuardTimings& timings) {
  std::string owned(path);
  const auto deadline = Deadline::after(timings.give_up);
  auto& set = in_flight_device_paths();
  for (;;) {
    {
      std::lock_guard lock(set.mutex);
      if (set.poisoned) return Err("device command lock poisoned");
      bool inserted;
      try {
        inserted = set.paths.insert(owned).second;
      } catch (...) {
        set.poisoned = true;
        set.released.notify_all();
        throw;
      }
      if (inserted) return DeviceCommandGuard(std::move(owned));
    }
    if (deadline.expired()) return Err(fmt::format("{} busy, skipped duplicate request", label));
    std::this_thread::sleep_for(timings.retry);
  }
}

DeviceCommandGuard::DeviceCommandGuard(DeviceCommandGuard&& other) noexcept
    : path_(std::move(other.path_)), held_(other.held_) {
  other.held_ = false;
}

DeviceCommandGuard& DeviceCommandGuard::operator=(DeviceCommandGuard&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

DeviceCommandGuard::~DeviceCommandGuard() { release(); }

void DeviceCommandGuard::release() noexcept {
  if (!held_) return;
  held_ = false;
  auto& set = in_flight_device_paths();
  {
    std::lock_guard lock(set.mutex);
    if (set.poisoned) return;
    set.paths.erase(path_);
  }
  set.released.notify_all();
}

bool wait_until_device_path_free(std::string_view path, std::chrono::milliseconds bound) {
  auto& set = in_flight_device_paths();
  const std::string key(path);
  std::unique_lock lock(set.mutex);
  return set.released.wait_for(lock, bound, [&] { return set.poisoned || !set.paths.contains(key); });
}

}  // namespace dz::device_service
