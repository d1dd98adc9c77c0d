#include "hid_transport/hid_device_entry.hpp"

namespace dz::hid_transport {
namespace {
template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
}  // namespace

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
  j["product"] = or_null(e.product);
  j["manufacturer"] = or_null(e.manufacturer);
  j["serial"] = or_null(e.serial);
  j["source"] = e.source;
  j["protocolOk"] = e.protocol_ok;
  j["hello"] = or_null(e.hello);
  j["protocolVersion"] = or_null(e.protocol_version);
  j["role"] = or_null(e.role);
  return j;
}

}  // namespace dz::hid_transport
