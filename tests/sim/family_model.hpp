#pragma once
// The device side of the family's operations in plain data: what a receiver,
// a transmitter or a charge case knows and how it answers. A scenario reader
// fills these structs; attach_family_device() (family_device.hpp) makes a
// simulated USB device behave accordingly.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dz::sim {

// Device error codes the family's firmware answers with.
inline constexpr uint8_t kDeviceErrorNotSupported = 4;  // the firmware has no such request or setting
inline constexpr uint8_t kDeviceErrorBadTarget = 5;     // no such target behind this device
inline constexpr uint8_t kDeviceErrorOffline = 6;       // the target is known but not connected
inline constexpr uint8_t kDeviceErrorBusy = 7;          // a pairing run is already going on

// Faults one setting can play.
struct SettingFault {
  std::optional<uint8_t> read_error;   // reads are answered with this device error
  std::optional<uint8_t> write_error;  // writes are answered with this device error
  int silent_reads = 0;                // this many reads get no reply; -1: none ever does
  int silent_writes = 0;               // likewise for writes
  bool reply_without_item = false;     // reads are answered without the setting's item
};

// The settings of one target: the ids it has, with their value bytes as the
// device reports them (a timecode block is five bytes).
struct SettingsStore {
  std::map<uint16_t, std::vector<uint8_t>> values;
  std::map<uint16_t, SettingFault> faults;
};

// What the version request (command 2) reports.
struct FirmwareIdentity {
  std::optional<uint32_t> version_code;
  std::optional<std::string> version_name;
  std::optional<std::string> sn;
  std::optional<uint8_t> protocol_version;
  std::optional<uint32_t> capabilities;
};

// What the upgrade-state request (command 10) reports. Firmware sends the
// first `length` bytes of the 18-byte state item (0x0110); older firmware
// sends only the phase byte and no item.
struct UpgradeStateReport {
  uint8_t target = 0;
  uint8_t phase = 0;  // 1 receiving, 2 applying, 3 success, 4 failed, 5 timeout, else idle
  uint8_t progress = 0;
  uint32_t elapsed_ms = 0;
  uint32_t timeout_ms = 0;
  uint8_t tx_online_map = 0;
  uint8_t error_code = 0;
  uint8_t target_map = 0;
  uint8_t success_map = 0;
  uint8_t fail_map = 0;
  size_t length = 18;
  bool legacy = false;
};

// The reply payload of a report.
std::vector<uint8_t> upgrade_state_payload(const UpgradeStateReport& report);

// One unit: the device itself, a transmitter behind a receiver, or a case.
struct UnitModel {
  bool online = true;
  uint8_t battery = 255;   // percent; 255 not reported
  uint8_t charging = 255;  // 0 no, 1 yes, 255 not reported
  FirmwareIdentity identity;
  SettingsStore settings;
  // The upgrade state it reports; none: an empty reply.
  std::optional<UpgradeStateReport> upgrade_state;
};

// One RF pair slot of a receiver; slot k holds transmitter TX(k+1).
struct PairSlot {
  bool paired = false;
  bool audio_ready = false;
  bool data_ready = false;
  uint32_t access_code = 0;
  // A transmitter the scenario keeps in pairing mode: it pairs whenever the
  // receiver starts pairing this slot. Others pair only with a transmitter put
  // into pairing mode over its own USB while the slot's window is open.
  bool in_range = false;
  UnitModel tx;
};

enum class FamilyRole { Receiver, Transmitter, ChargeCase };

struct FamilyDeviceModel {
  FamilyRole role = FamilyRole::Receiver;
  // The target number of the unit itself: 1 receiver, 2..5 a transmitter (the
  // slot it holds; on USB it also answers as target 2), 6 the case.
  uint8_t self_target = 1;
  UnitModel self;
  // Receiver only: the transmitters it knows and the case it sees.
  std::array<PairSlot, 4> slots{};
  std::optional<UnitModel> charge_case;
  // How long a receiver and a transmitter take to pair once both are in
  // pairing mode, and how long each stays in it after a start order.
  int pairing_delay_ms = 200;
  int pairing_window_ms = 30000;
  // Transmitter only: the access code of the receiver it last paired with.
  std::optional<uint32_t> rf_access_code;
  // Older firmware: answers the compatibility version report with this
  // number on the collections listed (and speaks no frames there).
  std::optional<uint32_t> legacy_version;
  std::vector<uint8_t> legacy_collections{1};

  static FamilyDeviceModel receiver();
  static FamilyDeviceModel transmitter(uint8_t target);
  static FamilyDeviceModel charge_case_unit();
};

}  // namespace dz::sim
