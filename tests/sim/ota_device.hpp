#pragma once
// The legacy OTA side of the family's firmware behind a simulated USB device:
// start reports (one target, the high-speed window form, parallel maps),
// the receiver's high-speed switch (re-enumeration and erase), data reports
// (framed or not) into a flash image, flow control, finish events with the
// device's own verdict, the reboot into the new version, relaying to the
// transmitter of a pair slot, a link model for output reports, and faults at
// every phase. Attach after attach_family_device().
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/simulator.hpp"

namespace dz::sim {

enum class OtaPhase { Switch, Ready, Data, Finish, Reboot };
enum class OtaFaultKind { Silence, DeviceError, WrongAck, Drop, Vanish };

struct OtaFault {
  OtaPhase phase = OtaPhase::Data;
  OtaFaultKind kind = OtaFaultKind::Drop;
  std::optional<size_t> at_byte;  // data phase: fires when this many bytes have arrived (default half the image)
  int reappear_ms = 300;          // drop: back after this long
  int times = -1;                 // how often it fires; -1 always
};

struct OtaReadyParams {
  uint8_t proto = 1;
  uint8_t usb_mode = 1;
  uint16_t packet_len = 1020;
  uint8_t flags = 0;
  int delay_ms = 20;
};

struct OtaHighSpeed {
  int vanish_ms = 100;  // the interfaces are gone this long after the accepted switch
  int erase_ms = 300;   // then the old firmware is erased for this long
};

struct OtaFlowControl {
  size_t every_bytes = 0;  // 0: never pauses
  int pause_ms = 0;
};

// One unit that takes firmware: the device itself or a slot's transmitter.
struct OtaUnitConfig {
  std::vector<uint8_t> image;  // what a correct transfer carries (the device verifies against it)
  std::optional<std::string> flash_file;  // written after each accepted finish
  std::optional<uint32_t> version_after_code;
  std::optional<std::string> version_after_name;
  OtaReadyParams ready;
  std::optional<OtaHighSpeed> high_speed;  // receiver only; without it the switch is refused
  int reboot_ms = 200;
  OtaFlowControl flow;
  std::vector<OtaFault> faults;
};

struct OtaLinkRate {
  int long_report_us = 125;    // a 1021-byte output report
  int short_report_us = 1000;  // a 64-byte output report
};

struct OtaDeviceConfig {
  std::optional<OtaUnitConfig> self;
  std::array<std::optional<OtaUnitConfig>, 4> slots{};  // slot k: TX(k+1), relayed through this receiver
  OtaLinkRate link;
};

// What the device has done, for tests and benchmarks.
struct OtaUnitRecord {
  std::vector<uint8_t> flash;  // the data of the last finished transfer
  int accepted_finishes = 0;
  int rejected_finishes = 0;
  int starts = 0;
};

struct OtaLinkSpan {
  std::chrono::steady_clock::time_point start;  // the report took the link
  std::chrono::steady_clock::time_point end;    // it was out
};

struct OtaLinkRecord {
  uint64_t data_reports = 0;
  std::chrono::nanoseconds data_busy{0};  // link time held by data reports
  std::chrono::steady_clock::time_point first_data{};
  std::chrono::steady_clock::time_point last_data_end{};
  std::vector<OtaLinkSpan> data_spans;  // one per data report, in order
};

class OtaDevice;

// The flash of one unit of an OTA device: the USB serial of the device that
// carries it, the unit's target (the device's own, or TX1-TX4 of a slot) and
// the image it holds (the data of its last finished transfer without the zero
// padding of the last packet beyond the unit's image; empty before any).
struct OtaUnitFlash {
  std::string serial;
  uint8_t target = 0;
  std::vector<uint8_t> image;
};

// Every unit that takes firmware, of every OTA device of the process that is
// still alive, in the order they were attached.
std::vector<OtaUnitFlash> ota_unit_flashes();

// Makes the device answer legacy OTA reports; the object follows the device
// across its re-enumerations (switch, drop, reboot).
std::shared_ptr<OtaDevice> attach_ota_device(Simulator& sim, const std::shared_ptr<SimDevice>& device,
                                             OtaDeviceConfig config);

class OtaDevice : public std::enable_shared_from_this<OtaDevice> {
 public:
  OtaDevice(Simulator& sim, std::shared_ptr<SimDevice> device, OtaDeviceConfig config);

  // unit 0: the device itself; 1..4: the transmitter of slot unit-1.
  OtaUnitRecord record(size_t unit) const;
  OtaLinkRecord link_record() const;
  void clear_link_record();
  // The USB device as plugged now (none while it is away).
  std::shared_ptr<SimDevice> current() const;

  // Internal: hooks the current device.
  void hook(const std::shared_ptr<SimDevice>& device);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dz::sim
