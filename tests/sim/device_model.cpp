/*
 * Supplies ready-made USB identities for the three kinds of simulated device, and derives from a
 * model's fields what a host sees of it: the HELLO payload and an interface path for a given
 * collection.
 */
#include "sim/device_model.hpp"

#include <fmt/format.h>

namespace dz::sim {

std::vector<CollectionSpec> default_collections() {
  return {
      CollectionSpec{1, 0xFF00, 1, 64, 64, true},
      CollectionSpec{2, 0x000C, 1, 64, 64, false},
      CollectionSpec{3, 0xFF90, 1, 1021, 1021, true},
      CollectionSpec{4, 0xFF82, 1, 1021, 1021, true},
  };
}

DeviceModel DeviceModel::receiver() {
  DeviceModel m;
  m.role = DeviceRole::Rx;
  m.pid = 0x1234;
  m.product = "RQ52 Wireless RX";
  m.manufacturer = "DeziZovav";
  m.serial = "RX0000000001";
  m.instance = "7&2b3c4d5e&0";
  return m;
}

DeviceModel DeviceModel::transmitter(uint8_t tx_index) {
  DeviceModel m;
  m.role = DeviceRole::Tx;
  m.tx_index = tx_index;
  m.pid = 0x1235;
  m.product = "RQ52 Wireless TX";
  m.manufacturer = "DeziZovav";
  // fmt prints a uint8_t as a number, so index 2 gives serial TX0000000002 and an instance ending
  // in &2, which keeps the paths of several transmitters apart.
  m.serial = fmt::format("TX000000000{}", tx_index);
  m.instance = fmt::format("7&3c4d5e6f&{}", tx_index);
  return m;
}

DeviceModel DeviceModel::charge_case() {
  DeviceModel m;
  m.role = DeviceRole::Box;
  m.vid = 0x2207;
  m.pid = 0x0019;
  m.product = "RQ52 Charging Case";
  m.manufacturer = "DeziZovav";
  m.serial = "BOX000000001";
  m.instance = "7&4d5e6f70&0";
  m.collections = {CollectionSpec{1, 0xFF00, 1, 64, 64, true}};
  return m;
}

uint8_t DeviceModel::role_byte() const {
  switch (role) {
    case DeviceRole::Rx: return 1;
    case DeviceRole::Tx: return static_cast<uint8_t>(1 + tx_index);
    case DeviceRole::Box: return 6;
  }
  return 0;
}

std::vector<uint8_t> DeviceModel::hello_reply() const {
  if (hello_payload) return *hello_payload;
  return {'R', 'Q', '5', '2', protocol_version, role_byte()};
}

std::string DeviceModel::path_of(uint8_t collection) const {
  // Collection numbers start at 1 but the last path field starts at 0: collection 3 gives col03
  // and 0002. Collection 0 gives 0000 instead of going below zero.
  return fmt::format("\\\\?\\hid#vid_{:04x}&pid_{:04x}&mi_{:02x}&col{:02x}#{}&{:04x}#{{4d1e55b2-f16f-11cf-88cb-001111000030}}",
                     vid, pid, interface_number, collection, instance, collection == 0 ? 0 : collection - 1);
}

// The pointer leads into collections, so a change to that vector can invalidate it; an unknown
// number gives nullptr.
const CollectionSpec* DeviceModel::collection(uint8_t number) const {
  for (const auto& c : collections) {
    if (c.number == number) return &c;
  }
  return nullptr;
}

}  // namespace dz::sim
