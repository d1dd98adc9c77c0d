#pragma once
// Device choice of the headless modes: the HID scan with a bounded wait, the
// search for an interface that answers a version read for the wanted target,
// and the check that a transmitter is online.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/channel.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "device_service/device_operations.hpp"

namespace dz::headless {

using device_service::DeviceList;
using device_service::DeviceVersionInfo;
using device_service::HidDeviceEntry;

// A device job whose wait ran out runs on and keeps its path until its body
// ends (a version read that goes on to the compatibility probe, a tree read
// through every candidate: about 8 s and 11 s at worst). A mode's next step on
// that path waits at most this long for it.
inline constexpr std::chrono::milliseconds kJobReleaseWait{15000};

struct DeviceChoiceTimings {
  std::chrono::milliseconds max_scan_wait{18000};  // one scan of an attempt waits at most this
  std::chrono::milliseconds attempt_pause{700};    // between attempts
  std::chrono::milliseconds tx_pause{80};          // between the receiver's read and a transmitter's
  std::chrono::milliseconds version_wait{1800};    // each version read
};

// The operations the search uses; the defaults are the device service's, the
// steady clock and a real sleep for the pauses.
struct DeviceChoiceOps {
  std::function<DeviceList(std::chrono::milliseconds wait)> scan;
  std::function<Result<DeviceVersionInfo>(const std::string& path, uint8_t target, std::chrono::milliseconds wait)>
      read_version;
  std::function<SteadyClock::time_point()> now = [] { return SteadyClock::now(); };
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // Told once, with the time left, when the first attempt ends without a
  // device: the search goes on waiting from then on.
  std::function<void(std::chrono::milliseconds left)> waiting = {};
};
DeviceChoiceOps device_service_choice_ops(const device_service::Timings& timings = {});

// Runs the scan as a timed job of at most `wait`: the list or the scan's
// text, "headless HID scan timed out after {}ms", or "headless HID scan
// interrupted" when the job ended without an answer.
DeviceList headless_hid_scan(std::chrono::milliseconds wait,
                             std::function<DeviceList()> job = device_service::list_hid_interfaces);

struct FoundDevice {
  std::string path;     // the full interface path
  std::string version;  // versionDisplay of the target's version read
};

// Scans again and again until an interface of the right kind answers a version
// read for the target, or the deadline passes; then fails with the last error
// met ("no matching device with readable version" when there was none).
Result<FoundDevice> find_device_with_version(uint8_t target, std::chrono::seconds deadline);
Result<FoundDevice> find_device_with_version(uint8_t target, std::chrono::milliseconds deadline,
                                             const DeviceChoiceOps& ops, const DeviceChoiceTimings& timings = {});

// TX1 to TX4 (targets 2 to 5): reached through a receiver on USB.
inline bool is_transmitter(uint8_t target) { return target >= 2 && target <= 5; }

// A `--device-path` value that is a whole interface path, used as it is: one
// that holds '#' (the interface form), or a device node's own path (it
// begins with '/'). Any other value is the short form that result lines
// print (`path=`).
bool is_whole_device_path(std::string_view value);

// The path of the one scanned interface whose short form is `short_path`;
// none or several fail with a text that names the form to give instead.
Result<std::string> resolve_short_device_path(std::string_view short_path, const std::vector<HidDeviceEntry>& scanned);

// For TX1 to TX4: fails with "target {} is offline; online targets: {}" when
// the receiver's tree shows the target not present or not online. Every other
// target, and a tree that cannot be read, passes; a tree read that timed out
// is first waited for, at most `release_wait`, since the caller's next step
// works on the same path.
Status ensure_target_online(const std::string& receiver_path, uint8_t target,
                            const device_service::Timings& timings = {},
                            std::chrono::milliseconds release_wait = kJobReleaseWait);

}  // namespace dz::headless
