#pragma once
// Serial ports: listing the machine's ports and opening one as a raw 8N1 line
// at 3,000,000 baud for exclusive use. The real backend reads sysfs and uses
// termios; tests and the simulator executable install one that lists only the
// simulator's consoles (on pseudo-terminals) and opens them through the same
// termios code.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace dz::platform {

enum class SerialPortType { Usb, Pci, Bluetooth, Other };

struct SerialPortInfo {
  std::string name;  // the device node, "/dev/ttyUSB0"
  SerialPortType type = SerialPortType::Other;
  uint16_t vendor_id = 0;              // USB only
  uint16_t product_id = 0;             // USB only
  std::optional<std::string> product;  // USB only, when the device names itself
};

// An open port; closed (and its exclusive claim released) when released.
// Used by one thread at a time.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Waits up to the port's read time-out for input, then reads once, at most
  // buffer.size() bytes. 0: nothing arrived (or the line hung up).
  virtual Result<size_t> read(std::span<uint8_t> buffer) = 0;
  // Writes the whole buffer; fails with the system's text, or when the line
  // takes no byte for 30 ms.
  virtual Status write(std::span<const uint8_t> bytes) = 0;
  // Waits until everything written has left; fails like a write when the
  // line takes no byte for 30 ms.
  virtual Status flush() = 0;
};

class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // The ports in enumeration order. Error: the system's text.
  virtual Result<std::vector<SerialPortInfo>> list() = 0;
  // Opens a port by name. Error: the system's description of the failure.
  virtual Result<std::unique_ptr<SerialPort>> open(const std::string& name, std::chrono::milliseconds read_timeout) = 0;
};

inline constexpr int kConsoleBaudRate = 3'000'000;

// Opens a terminal device as a console line: non-blocking, no controlling
// terminal, raw 8N1 at 3,000,000 baud, no flow control, modem lines untouched,
// held exclusively (TIOCEXCL and an flock, which binds root too). Anything that
// is not a terminal is refused.
Result<std::unique_ptr<SerialPort>> open_terminal_port(const std::string& path, std::chrono::milliseconds read_timeout);

// The ports a user calls serial ports, from a sysfs tree (USB serial and ACM,
// PCI, on-board UARTs that exist, rfcomm), never virtual consoles or
// pseudo-terminals; names are dev_root/<tty>.
std::vector<SerialPortInfo> list_sysfs_serial_ports(const std::filesystem::path& sysfs_root,
                                                    const std::filesystem::path& dev_root);

// The real backend: /sys and /dev, opened with open_terminal_port.
std::shared_ptr<SerialPorts> linux_serial_ports();

// Installs the serial backend for the whole process; fails (and changes
// nothing) once the backend has been handed out, unless it is the same one.
Status set_serial_ports(std::shared_ptr<SerialPorts> ports);

// The installed backend, or the real one; the first call fixes the choice.
SerialPorts& serial_ports();

}  // namespace dz::platform
