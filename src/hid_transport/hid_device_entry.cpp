/*
 * Flattens one scanned interface into a JSON object, sending each optional member through
 * optional_json so that its key is present even without a value. The assignments follow the key
 * order given in the header, so a new field belongs at its documented place.
 */
#include "hid_transport/hid_device_entry.hpp"

#include "protocol/json_optional.hpp"

namespace dz::hid_transport {
using protocol::optional_json;

Json to_json(const HidDeviceEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["path"] = e.path;
  j["physicalId"] = e.physical_id;
  j["vid"] = e.vid;
  j["pid"] = e.pid;
  j["usagePage"] = e.usage_page;
  j["usage"] = e.usage;
  j["interfaceNumber"] = e.interface_number;
  j["product"] = optional_json(e.product);
  j["manufacturer"] = optional_json(e.manufacturer);
  j["serial"] = optional_json(e.serial);
  j["source"] = e.source;
  j["protocolOk"] = e.protocol_ok;
  j["hello"] = optional_json(e.hello);
  j["protocolVersion"] = optional_json(e.protocol_version);
  j["role"] = optional_json(e.role);
  return j;
}

}  // namespace dz::hid_transport
