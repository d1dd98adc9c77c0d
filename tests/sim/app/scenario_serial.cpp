/*
 * Sets the serial upgrade's waits and brings up the scenario's simulated consoles. Each console is
 * first described by a model; the trace callback and the shared gate are added to the models
 * before they are moved into running consoles, which are then handed to the process's serial
 * ports. Errors thrown on the way come back as a Status.
 */
#include "sim/app/scenario_serial.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serial_ota/timings.hpp"
#include "sim/app/json_fields.hpp"
#include "sim/serial_console.hpp"

namespace dz::sim {
namespace {

namespace fs = std::filesystem;

fs::path resolve(const fs::path& base, const std::string& path) {
  const fs::path p(path);
  return p.is_absolute() ? p : base / p;
}

// An unknown name throws, and the loader below returns it as its error.
platform::SerialPortType port_type(const std::string& name) {
  if (name == "usb") return platform::SerialPortType::Usb;
  if (name == "pci") return platform::SerialPortType::Pci;
  if (name == "bluetooth") return platform::SerialPortType::Bluetooth;
  if (name == "other") return platform::SerialPortType::Other;
  throw std::runtime_error("unknown serial port type " + name);
}

// Without "port" the link stays empty, and such a console adds nothing to the links removed at
// exit.
SerialConsoleModel read_console(const Json& j, const fs::path& base) {
  SerialConsoleModel m;
  if (auto port = opt_text(j, "port")) m.link = resolve(base, *port);
  m.type = port_type(j.value("type", std::string("usb")));
  m.vid = j.value<uint16_t>("vid", 0);
  m.pid = j.value<uint16_t>("pid", 0);
  m.product = opt_text(j, "product");
  m.silent = j.value("silent", false);
  m.log = j.value("log", std::string());
  m.log_interval_ms = j.value("logIntervalMs", 500);
  if (auto f = j.find("fwver"); f != j.end()) {
    // The object's presence sets the model, and each of its three texts may still be empty on its
    // own.
    m.fwver = SerialFwverModel{opt_text(*f, "name"), opt_text(*f, "board"), opt_text(*f, "sn")};
  }
  if (auto o = j.find("ota"); o != j.end()) {
    // Filled on the side and moved in at the end, so m.ota is set only when the scenario has an
    // "ota" object.
    SerialOtaModel ota;
    ota.request_size = o->value<uint32_t>("requestSize", ota.request_size);
    ota.result_code = o->value<uint32_t>("resultCode", ota.result_code);
    ota.new_version = o->value("newVersion", ota.new_version);
    ota.install = o->value("install", ota.install);
    ota.install_ms = o->value("installMs", ota.install_ms);
    if (auto flash = opt_text(*o, "flashFile")) ota.flash_file = resolve(base, *flash);
    ota.byte_rate = o->value<uint64_t>("byteRate", 0);
    // A fault is its kind's name (fires every time) or {"kind", "times",
    // "every", "commands"}.
    for (const auto& fault : o->value("faults", Json::array())) {
      // Faults are keyed by kind, so a later entry of the same kind replaces the earlier one. The
      // names are not checked here.
      if (fault.is_string()) {
        ota.faults[fault.get<std::string>()] = SerialFault{};
        continue;
      }
      SerialFault rule;
      rule.times = fault.value("times", rule.times);
      // Zero and negative values are raised to 1.
      rule.every = std::max(1, fault.value("every", rule.every));
      for (const auto& command : fault.value("commands", Json::array())) rule.commands.insert(command.get<uint8_t>());
      ota.faults[fault.at("kind").get<std::string>()] = rule;
    }
    m.ota = std::move(ota);
  }
  return m;
}

}  // namespace

Status load_serial_scenario(const Json& scenario, const fs::path& base_dir, headless::HeadlessTimings& timings) {
  try {
    if (auto t = scenario.find("timings"); t != scenario.end()) {
      // Replaces all the serial waits with scaled defaults, which is why the handshake scale has
      // to come after it.
      if (auto scale = t->find("serialTimeScale"); scale != t->end() && !scale->is_null()) {
        timings.serial = serial_ota::Timings{}.scaled(scale->get<double>());
      }
      if (auto scale = t->find("serialHandshakeScale"); scale != t->end() && !scale->is_null()) {
        // Also scaled from the defaults, not from the result above: serialTimeScale 0.1 with
        // serialHandshakeScale 0.5 gives these four waits half their default and the others a
        // tenth.
        const serial_ota::Timings handshake = serial_ota::Timings{}.scaled(scale->get<double>());
        timings.serial.ota_ready_wait = handshake.ota_ready_wait;
        timings.serial.preamble_round = handshake.preamble_round;
        timings.serial.preamble_read = handshake.preamble_read;
        timings.serial.baud_wait = handshake.baud_wait;
      }
    }
    // This and the port installation come before the early return, so they happen for scenarios
    // without consoles too.
    serial_ota::set_command_timings(timings.serial);
    auto ports = install_process_serial_ports();
    auto list = scenario.find("serial");
    if (list == scenario.end()) return {};
    std::vector<SerialConsoleModel> models;
    for (const auto& entry : *list) models.push_back(read_console(entry, base_dir));
    // With DEZIZOVAV_SIM_TRACE, one line each time a host takes or leaves a
    // console, in the order the consoles saw it.
    if (const char* trace = std::getenv("DEZIZOVAV_SIM_TRACE"); trace && *trace) {
      for (auto& m : models) {
        // The file name and port name are copied into the callback because the model is moved away
        // later. A console without a link is traced with an empty port name.
        m.on_host = [file = std::string(trace), port = m.link ? m.link->filename().string() : std::string()](bool held) {
          // Static, so all consoles share one lock and their lines do not mix. The file is opened
          // for append and closed for each line, which puts the line out at once; if it cannot be
          // opened, the line is dropped.
          static std::mutex mutex;
          std::lock_guard lock(mutex);
          if (FILE* out = std::fopen(file.c_str(), "a")) {
            std::fprintf(out, "serial %s %s\n", held ? "held" : "released", port.c_str());
            std::fclose(out);
          }
        };
      }
    }
    // "serialScanGate": each console keeps its first output back until a
    // host holds all of them.
    if (scenario.value("serialScanGate", false)) {
      // The gate is built for the number of models, and each console gets its own index from 0 up,
      // so the list must be complete by now.
      auto gate = std::make_shared<SerialOpenGate>(models.size(), std::chrono::seconds(20));
      for (size_t i = 0; i < models.size(); ++i) {
        models[i].gate = gate;
        models[i].gate_index = i;
      }
    }
    // Collected now because the models are moved from when the consoles are made.
    std::vector<fs::path> links;
    for (const auto& m : models) {
      if (m.link) links.push_back(*m.link);
    }
    // Links are made by the consoles; the child that removes them starts
    // before any console thread runs.
    static std::vector<std::shared_ptr<SerialConsole>>* consoles = new std::vector<std::shared_ptr<SerialConsole>>();
    remove_links_at_exit(links);
    // The vector outlives this call and is never freed, so consoles are not destroyed at exit. A
    // second load would add to it and pass on the earlier consoles as well.
    for (auto& m : models) consoles->push_back(std::make_shared<SerialConsole>(std::move(m)));
    ports->set_consoles(*consoles);
  } catch (const std::exception& e) {
    return Err(e.what());
  }
  return {};
}

}  // namespace dz::sim
