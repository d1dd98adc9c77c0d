#pragma once
// The records of the serial console operations and their JSON forms (keys in
// their fixed order, an absent text as null).
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "platform/serial/serial.hpp"

namespace dz::serial_ota {

struct PortListEntry {
  std::string port;
  std::string kind;
  bool isRxConsole = false;
};

struct ConsoleVersion {
  std::string name;
  std::string board;
  std::string sn;
  bool operator==(const ConsoleVersion&) const = default;
};

struct SerialConsoleEntry {
  std::string port;
  std::string system_name;
  bool isConsole = false;
  std::optional<std::string> label;
  std::optional<std::string> version;
  std::optional<std::string> sn;
  bool operator==(const SerialConsoleEntry&) const = default;
};

struct SerialOtaResult {
  std::string port;
  uint64_t bytesSent = 0;
  double elapsedSecs = 0;
  std::optional<std::string> installedVersion;
  std::optional<std::string> deviceSn;
  bool bootConfirmed = false;
};

// The kind text of a port: a USB port's product text, else "USB vid:pid";
// "PCI", "Bluetooth", "Serial".
std::string port_kind_text(const platform::SerialPortInfo& port);

Json to_json(const PortListEntry& entry);
Json to_json(const SerialConsoleEntry& entry);
Json to_json(const SerialOtaResult& result);

}  // namespace dz::serial_ota
