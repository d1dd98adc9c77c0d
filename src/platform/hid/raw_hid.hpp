#pragma once
// Direct handles on a HID interface for long reports: open a path, a write
// bounded by a time-out (cancelled and finished before it returns), an
// output-report fallback, and a read bounded by a time-out. Failures carry the
// platform's error number (errno on Linux); the device link turns them into
// its texts. The real one is Linux hidraw with poll(); tests use the device
// simulator in its place (see hid_backend.hpp).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace dz::platform {

// Where a bounded write or read failed, with the platform's error number.
struct RawIoError {
  enum class Stage {
    CreateEvent,  // the wait object could not be made
    Start,        // the write or read could not be started
    Wait,         // waiting for completion failed (code = the wait's result)
    Complete,     // the completed operation reported failure
    TimedOut,     // the time-out passed; the operation was cancelled and has finished, or, where
                  // the system cannot take back a started write (Linux), it stays with the handle
                  // and the handle's next write waits for it
  };
  Stage stage;
  int code = 0;
};

class RawHidHandle {
 public:
  virtual ~RawHidHandle() = default;
  // Writes the whole report, waiting at most timeout_ms. Bytes written are
  // returned but the device link does not check them.
  virtual std::expected<size_t, RawIoError> write(std::span<const uint8_t> report, int timeout_ms) = 0;
  // Reads one input report into the buffer, waiting at most timeout_ms; a
  // time-out is 0 bytes (the read was cancelled and has finished).
  virtual std::expected<size_t, RawIoError> read(std::span<uint8_t> buffer, int timeout_ms) = 0;
  // Sends the report through the HID class driver's output-report request,
  // which does not wait for the handle's writes. Error: the platform's error
  // number (on Linux ETIMEDOUT when it did not end in time).
  virtual std::expected<void, int> set_output_report(std::span<const uint8_t> report) = 0;
};

class RawHid {
 public:
  virtual ~RawHid() = default;
  // Opens one read-write handle on a HID interface path. Only HID interfaces
  // are opened. Error: the platform's error number.
  virtual std::expected<std::unique_ptr<RawHidHandle>, int> open(const std::string& path) = 0;
};

// The real raw handles of this platform (Linux hidraw).
std::shared_ptr<RawHid> hidraw_raw_hid();

}  // namespace dz::platform
