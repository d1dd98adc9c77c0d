#pragma once
// The HID worker: one thread ("rq52-hid-worker") owns the HID library context
// and performs every enumeration and every open for the 64-byte path. Opened
// devices are handed to the requesting thread, which uses and closes them.
#include <memory>
#include <string>
#include <vector>

#include "hid_transport/hid_device_entry.hpp"
#include "hid_transport/hid_result.hpp"
#include "hid_transport/timings.hpp"
#include "platform/hid/hid_library.hpp"

namespace dz::hid_transport {

// An interface opened by the worker; closed when released.
struct OpenedHidDevice {
  std::unique_ptr<platform::HidDevice> device;
  std::string library_name;  // for the "{library} error: " texts of writes and reads
};

// One worker over one HID library. The process-wide worker (hid_worker_open,
// hid_worker_list) uses the installed platform backend; tests may make their
// own. The thread starts with the first request and ends when the worker is
// destroyed.
class HidWorker {
 public:
  explicit HidWorker(std::shared_ptr<platform::HidLibrary> library, Timings timings = {});
  ~HidWorker();
  HidWorker(const HidWorker&) = delete;
  HidWorker& operator=(const HidWorker&) = delete;

  HidResult<OpenedHidDevice> open(const std::string& path);
  HidResult<std::vector<HidDeviceEntry>> list();
  // The interfaces as the library enumerates them, without HELLO probes.
  HidResult<std::vector<platform::HidInterfaceInfo>> enumerate();

  // True once the thread has been started.
  bool started() const;

  struct State;  // opaque; defined with the thread body

 private:
  std::unique_ptr<State> state_;
};

// Opens a path through the library context (worker thread only). A path with
// a NUL byte is a Protocol BadFrame error; a library failure is Library.
HidResult<OpenedHidDevice> hid_open_path(platform::HidContext& context, const std::string& library_name,
                                         const std::string& path);

// Opens a path on the process-wide worker.
HidResult<OpenedHidDevice> hid_worker_open(const std::string& path);

// The scan (with HELLO probes) on the process-wide worker.
HidResult<std::vector<HidDeviceEntry>> hid_worker_list();

// A plain enumeration on the process-wide worker: no frame reaches any device,
// so it is safe while a device is in the middle of an upgrade.
HidResult<std::vector<platform::HidInterfaceInfo>> hid_worker_enumerate();

// The process-wide worker, made on first use from the installed backend.
HidWorker& process_hid_worker();

}  // namespace dz::hid_transport
