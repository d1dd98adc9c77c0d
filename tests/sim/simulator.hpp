#pragma once
// The device simulator: plugged devices with Windows-form interface paths,
// behind the same platform seams real hardware uses (platform::HidLibrary and
// platform::RawHid), with Windows semantics: one path per collection, exact
// report lengths, one input queue per open handle, injectable faults.
// Test infrastructure only; the product never links it.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/hid_backend.hpp"
#include "sim/call_record.hpp"
#include "sim/device_model.hpp"
#include "sim/sim_device.hpp"

namespace dz::sim {

// Windows error numbers the simulated raw handles report.
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorDeviceNotConnected = 1167;
inline constexpr int kErrorInvalidUserBuffer = 1784;
inline constexpr int kErrorGenFailure = 31;

class SimCore;

// Shared ownership (install_process_simulator, make_shared) lets a device's
// delayed work keep the simulator alive, or see that it is gone.
class Simulator : public std::enable_shared_from_this<Simulator> {
 public:
  Simulator();
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The seams: hand these to platform::set_hid_backend (or use
  // install_process_simulator).
  std::shared_ptr<platform::HidLibrary> hid_library();
  std::shared_ptr<platform::RawHid> raw_hid();
  platform::HidBackend backend();

  // Hot-plug. A device's handles fail once it is unplugged.
  std::shared_ptr<SimDevice> plug(DeviceModel model);
  void unplug(const std::shared_ptr<SimDevice>& device);
  std::vector<std::shared_ptr<SimDevice>> devices() const;

  // Queues an input report on every handle open now on a collection of the
  // device (each handle gets its own copy), as the device sending it.
  void push_input(const std::shared_ptr<SimDevice>& device, uint8_t collection, std::vector<uint8_t> report);
  // The same, and the flag is set once a handle has read the report: a
  // device that must know its report has left it (as a USB endpoint knows
  // the host has fetched it) waits on this.
  std::shared_ptr<std::atomic<bool>> push_input_tracked(const std::shared_ptr<SimDevice>& device, uint8_t collection,
                                                        std::vector<uint8_t> report);

  // How many times reset() has run: work scheduled by device behaviour checks
  // it so that nothing of an earlier test acts after a reset.
  uint64_t reset_count() const;

  // Runs for every device plugged from now on (register handlers there).
  void add_plug_hook(std::function<void(SimDevice&)> hook);

  // Unplugs everything and clears library faults, hooks and the record
  // (which is on again afterwards).
  void reset();

  // Library faults.
  void fail_context_creations(int count, std::string text = "hid_init failed");
  void set_enumerate_error(std::optional<std::string> text);
  void set_enumerate_delay(std::chrono::milliseconds delay);
  // Called at the start of every enumeration (for traces of whole-program tests).
  void set_enumerate_observer(std::function<void()> observer);
  // The name shown in "{name} error: " texts (it plays the hidapi library).
  void set_library_name(std::string name);

  // The record of calls.
  std::vector<CallRecord> calls() const;
  std::vector<CallRecord> calls_of(CallKind kind) const;
  void clear_calls();
  // Switches the record off (and on again); reset() turns it on. Benchmarks
  // switch it off so that keeping it adds nothing to the calls they time.
  void set_call_record(bool on);

  // Number of handles open now (library devices and raw handles).
  int open_handles() const;

 private:
  std::shared_ptr<SimCore> core_;
};

// One simulator for the whole process, installed as the HID backend on the
// first call (later calls return the same one). Tests call reset() between cases.
std::shared_ptr<Simulator> install_process_simulator();

}  // namespace dz::sim
