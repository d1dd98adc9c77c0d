#pragma once
// A device's serial debug console, played on a pseudo-terminal whose master
// the console owns: its log, the version answer, the switch into OTA mode,
// the link handshake, the OTA service frames of the transfer (with injectable
// faults) and the reboot into the new firmware. The product opens the slave
// through its real termios code. Test infrastructure only.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/serial.hpp"

namespace dz::sim {

struct SerialFwverModel {
  std::optional<std::string> name, board, sn;
};

// When a console fault fires: on every `every`-th occasion of its kind (a
// frame sent for the frame faults, a step of the session for the others), at
// most `times` times (-1: without end). Frame faults count only frames of the
// listed commands (all when empty). The defaults fire on every occasion.
struct SerialFault {
  int times = -1;
  int every = 1;
  std::set<uint8_t> commands;
};

struct SerialOtaModel {
  uint32_t request_size = 16384;
  uint32_t result_code = 100000;
  std::string new_version = "2.2.0";
  std::string install = "markers";  // "versionLine", "markers" or "none"
  int install_ms = 300;
  std::optional<std::filesystem::path> flash_file;  // the image received, written at the verdict
  uint64_t byte_rate = 0;                           // bytes per second both ways; 0 unshaped
  // By kind: noOtaReady, backendFail, noPreambleOk, noBaudOk, engineFail,
  // garbage, badCrc, shortReplies, staleReack, wrongSeq, disconnect, overrun,
  // wrapRequest, sessionEnd, unknownCommand.
  std::map<std::string, SerialFault> faults;
};

// Consoles that keep their first output back until a host holds every one
// of them (or `bound` has passed): a scan that opens them all at once then
// finds each console held before any answer could let a probe end, however
// slowly the machine starts the scan's threads. Opt-in, for that check only;
// a real console answers as soon as it is asked.
class SerialOpenGate {
 public:
  SerialOpenGate(size_t consoles, std::chrono::milliseconds bound) : consoles_(consoles), bound_(bound) {}
  // The console `index` is held by a host.
  void arrive(size_t index);
  // Until every console was held, at most `bound` from now.
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<size_t> held_;
  size_t consoles_;
  std::chrono::milliseconds bound_;
};

struct SerialConsoleModel {
  std::optional<std::filesystem::path> link;  // a symbolic link to the slave, listed as the port's name
  platform::SerialPortType type = platform::SerialPortType::Usb;
  uint16_t vid = 0, pid = 0;
  std::optional<std::string> product;
  bool silent = false;
  std::string log;
  int log_interval_ms = 500;
  std::optional<SerialFwverModel> fwver;
  std::optional<SerialOtaModel> ota;
  // Told on the console's thread when a host opens the port (true) and when
  // it lets it go (false).
  std::function<void(bool held)> on_host;
  // With a gate, the console's first output waits for it (as console `gate_index`).
  std::shared_ptr<SerialOpenGate> gate;
  size_t gate_index = 0;
};

// A serial line of a given rate: bytes put on it arrive one after another,
// each 1/rate after the one before, never sooner than they were sent, and an
// idle line earns no credit. 0 is an unshaped line.
class LineRate {
 public:
  explicit LineRate(uint64_t bytes_per_second) : rate_(bytes_per_second) {}
  bool shaped() const { return rate_ != 0; }
  // When the last of `count` bytes sent now has arrived.
  std::chrono::steady_clock::time_point arrival(size_t count);

 private:
  uint64_t rate_;
  std::chrono::steady_clock::time_point free_{};
};

class SerialConsole {
 public:
  explicit SerialConsole(SerialConsoleModel model);
  ~SerialConsole();
  SerialConsole(const SerialConsole&) = delete;
  SerialConsole& operator=(const SerialConsole&) = delete;

  // The name the port is listed under: the link, else the slave's path.
  std::string port_name() const;
  const std::string& slave_path() const { return slave_; }
  const SerialConsoleModel& model() const { return model_; }
  platform::SerialPortInfo info() const;
  // True once the console closed its end (the disconnect fault).
  bool closed() const { return closed_; }
  // The image of the last transfer the device accepted (empty before any).
  std::vector<uint8_t> flashed_image() const;

 private:
  struct State;
  void run();

  SerialConsoleModel model_;
  int master_ = -1;
  std::string slave_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::unique_ptr<State> state_;
  mutable std::mutex flashed_mutex_;
  std::vector<uint8_t> flashed_;
  std::thread thread_;
};

// The serial backend of the simulator: lists only its consoles (in the order
// given) and opens them through the real termios code.
class SimSerialPorts final : public platform::SerialPorts {
 public:
  void set_consoles(std::vector<std::shared_ptr<SerialConsole>> consoles);
  Result<std::vector<platform::SerialPortInfo>> list() override;
  Result<std::unique_ptr<platform::SerialPort>> open(const std::string& name,
                                                     std::chrono::milliseconds read_timeout) override;
  std::vector<std::shared_ptr<SerialConsole>> consoles();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<SerialConsole>> consoles_;
};

// The process's simulated serial backend, installed on the first call (no
// consoles until some are set), so the machine's own ports are never listed.
std::shared_ptr<SimSerialPorts> install_process_serial_ports();

// Removes the consoles' links when the process ends, however it ends: a child
// process waits for this one to go and then unlinks them.
void remove_links_at_exit(const std::vector<std::filesystem::path>& links);

}  // namespace dz::sim
