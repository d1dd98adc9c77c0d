#pragma once
// What one simulated physical device looks like on USB: its role, ids,
// strings and HID collections. Windows-form interface paths are derived from
// it, one per collection.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dz::sim {

enum class DeviceRole { Rx, Tx, Box };

struct CollectionSpec {
  uint8_t number = 1;  // "&col0N" in the path
  uint16_t usage_page = 0xFF00;
  uint16_t usage = 1;
  size_t input_report_length = 64;
  size_t output_report_length = 64;
  bool speaks_protocol = true;  // false: writes are taken and never answered
};

// COL01 vendor 64-byte, COL02 consumer control (silent), COL03 vendor page
// 0xFF90 with 1021-byte reports, COL04 vendor page 0xFF82 with 1021-byte reports.
std::vector<CollectionSpec> default_collections();

struct DeviceModel {
  DeviceRole role = DeviceRole::Rx;
  uint8_t tx_index = 1;  // 1..4 for a transmitter: its HELLO role byte is 1 + tx_index
  uint16_t vid = 0x10D6;
  uint16_t pid = 0x1234;
  int32_t interface_number = 0;  // "&mi_NN" in the path (two hexadecimal digits)
  std::optional<std::string> product;
  std::optional<std::string> manufacturer;
  std::optional<std::string> serial;
  // Instance text of the USB port; each collection's path adds "&000{n-1}".
  std::string instance = "7&2b3c4d5e&0";
  uint8_t protocol_version = 3;
  // HELLO reply payload; when unset: "RQ52", protocol_version, role byte.
  std::optional<std::vector<uint8_t>> hello_payload;
  std::vector<CollectionSpec> collections = default_collections();

  static DeviceModel receiver();
  static DeviceModel transmitter(uint8_t tx_index);
  static DeviceModel charge_case();

  // The role byte of the HELLO reply: RX 1, TX 1 + tx_index, BOX 6.
  uint8_t role_byte() const;
  // The built-in HELLO reply payload (hello_payload when set).
  std::vector<uint8_t> hello_reply() const;
  // "\\?\hid#vid_10d6&pid_1234&mi_00&col03#7&2b3c4d5e&0&0002#{4d1e55b2-f16f-11cf-88cb-001111000030}"
  std::string path_of(uint8_t collection) const;
  const CollectionSpec* collection(uint8_t number) const;
};

}  // namespace dz::sim
