/*
 * Gives serial ports a readable kind and turns the console records into JSON objects, field by
 * field; an absent optional text still gets its key, so readers see the same set of keys each
 * time.
 */
#include "serial_ota/console_records.hpp"

#include <fmt/format.h>

namespace dz::serial_ota {
namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::string port_kind_text(const platform::SerialPortInfo& port) {
  switch (port.type) {
    case platform::SerialPortType::Usb:
      // A product text that is present but empty would show as a blank kind, so it falls through
      // to the ids: vendor 0x12 with product 0xab gives "USB 0012:00ab".
      if (port.product && !port.product->empty()) return *port.product;
      return fmt::format("USB {:04x}:{:04x}", port.vendor_id, port.product_id);
    case platform::SerialPortType::Pci:
      return "PCI";
    case platform::SerialPortType::Bluetooth:
      return "Bluetooth";
    // Leaves the switch for the return below, which also catches a type value outside the listed
    // cases.
    case platform::SerialPortType::Other:
      break;
  }
  return "Serial";
}

Json to_json(const PortListEntry& entry) {
  Json j = Json::object();
  j["port"] = entry.port;
  j["kind"] = entry.kind;
  j["isRxConsole"] = entry.isRxConsole;
  return j;
}

Json to_json(const SerialConsoleEntry& entry) {
  Json j = Json::object();
  j["port"] = entry.port;
  j["system_name"] = entry.system_name;
  j["isConsole"] = entry.isConsole;
  j["label"] = optional_text(entry.label);
  j["version"] = optional_text(entry.version);
  j["sn"] = optional_text(entry.sn);
  return j;
}

Json to_json(const SerialOtaResult& result) {
  Json j = Json::object();
  j["port"] = result.port;
  j["bytesSent"] = result.bytesSent;
  j["elapsedSecs"] = result.elapsedSecs;
  j["installedVersion"] = optional_text(result.installedVersion);
  j["deviceSn"] = optional_text(result.deviceSn);
  j["bootConfirmed"] = result.bootConfirmed;
  return j;
}

}  // namespace dz::serial_ota
