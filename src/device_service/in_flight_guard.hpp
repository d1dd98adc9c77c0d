#pragma once
// The in-flight guard: a process-wide set of device paths in use, so that two
// operations never talk to one device path at the same time. The key is the
// path text exactly as given; two interface paths of one physical device are
// two keys.
#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace dz::device_service {

struct GuardTimings {
  std::chrono::milliseconds retry{30};
  std::chrono::milliseconds give_up{1200};
};

class DeviceCommandGuard {
 public:
  // Puts the path into the set. When it is taken, retries every `retry` and
  // fails with "{label} busy, skipped duplicate request" once `give_up` has
  // passed since the first try; a poisoned set gives "device command lock
  // poisoned".
  static Result<DeviceCommandGuard> acquire(std::string_view path, std::string_view label,
                                            const GuardTimings& timings = {});

  DeviceCommandGuard(DeviceCommandGuard&& other) noexcept;
  DeviceCommandGuard& operator=(DeviceCommandGuard&& other) noexcept;
  DeviceCommandGuard(const DeviceCommandGuard&) = delete;
  DeviceCommandGuard& operator=(const DeviceCommandGuard&) = delete;
  ~DeviceCommandGuard();

  // Takes the path out of the set; later calls (and the destructor) do nothing.
  void release() noexcept;
  const std::string& path() const { return path_; }

 private:
  explicit DeviceCommandGuard(std::string path) : path_(std::move(path)), held_(true) {}
  std::string path_;
  bool held_ = false;
};

// Waits until no guarded operation holds the path, at most `bound`, and
// answers whether it is free then. A caller whose job on the path timed out
// uses it before its next step: the orphaned job keeps the path until its
// body ends. It takes nothing, so a caller that starts a job after it may
// still meet another holder and wait in the acquire as usual. A poisoned set
// answers true at once (the next acquire reports it).
bool wait_until_device_path_free(std::string_view path, std::chrono::milliseconds bound);

}  // namespace dz::device_service
