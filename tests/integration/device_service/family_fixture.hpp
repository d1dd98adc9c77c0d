#pragma once
// Device-service tests against the simulated family: one process-wide
// simulator behind the HID platform, reset for every test, and the
// application log in a private folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_log/app_dirs.hpp"
#include "common/clock.hpp"
#include "device_service/in_flight_guard.hpp"
#include "device_service/timings.hpp"
#include "hid_transport/hid_paths.hpp"
#include "sim/family_device.hpp"
#include "sim/legacy_version_report.hpp"

namespace dz::device_service::testing {

using namespace std::chrono_literals;
using sim::DeviceModel;
using sim::FamilyDeviceModel;

// Waits for a condition with a generous bound; false when it never held.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = 10s) {
  const auto deadline = Deadline::after(bound);
  while (!condition()) {
    if (deadline.expired()) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Short request time-outs (devices that answer do so at once) and long job
// waits, so only the behaviour under test decides the outcome.
inline Timings fast_timings() {
  Timings t;
  t.version_request_ms = t.tree_request_ms = t.status_request_ms = t.upgrade_state_request_ms = 150;
  t.setting_request_ms = t.sn_request_ms = t.legacy_version_read_ms = 150;
  t.rf_pair_stop_request_ms = t.rf_pair_request_ms = 150;
  t.status_wait = t.pair_info_wait = t.tree_wait = t.upgrade_state_wait = t.sn_wait = 20s;
  t.rf_pair_stop_wait = t.rf_pair_wait = t.settings_read_wait = t.settings_write_wait = 20s;
  t.tx_global_settings_wait = t.scan_wait = 20s;
  return t;
}

// A receiver with TX1 paired and online and TX2 paired but away.
inline FamilyDeviceModel demo_receiver() {
  auto m = FamilyDeviceModel::receiver();
  m.self.identity.version_code = 0x010400;
  m.self.identity.version_name = "1.4.0";
  m.self.identity.sn = "RX52A0001";
  m.self.identity.capabilities = 128 | 512;
  auto& tx1 = m.slots[0];
  tx1.paired = tx1.audio_ready = tx1.tx.online = true;
  tx1.access_code = 0x12345678;
  tx1.tx.battery = 85;
  tx1.tx.charging = 0;
  tx1.tx.identity.version_code = 0x010203;
  auto& tx2 = m.slots[1];
  tx2.paired = true;
  tx2.tx.online = false;
  return m;
}

// A USB device whose collections never answer a frame.
inline DeviceModel silent_usb(DeviceModel usb) {
  for (auto& c : usb.collections) c.speaks_protocol = false;
  return usb;
}

class FamilyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = sim::install_family_simulator();
    sim->reset();
    log_file = app_log::app_data_dir() / "logs" / ("dezizovav_" + utc_date_text() + ".log");
    std::error_code ec;
    log_start = std::filesystem::exists(log_file, ec) ? std::filesystem::file_size(log_file, ec) : 0;
  }

  std::shared_ptr<sim::SimDevice> plug(DeviceModel usb, FamilyDeviceModel model) {
    auto device = sim->plug(std::move(usb));
    family = sim::attach_family_device(*device, std::move(model));
    return device;
  }

  // The application log lines written since the test began.
  std::vector<std::string> new_log_lines() const {
    std::ifstream in(log_file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    all = all.size() > log_start ? all.substr(log_start) : std::string();
    std::vector<std::string> lines;
    std::istringstream split(all);
    for (std::string line; std::getline(split, line);) {
      if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);  // the new file's byte-order mark
      lines.push_back(line);
    }
    return lines;
  }

  // Frames the device received with this command, in order.
  std::vector<sim::SimRequest> requests_of(const sim::SimDevice& device, uint8_t command) const {
    std::vector<sim::SimRequest> out;
    for (auto& r : device.requests()) {
      if (r.command == command) out.push_back(std::move(r));
    }
    return out;
  }

  // (command, target) of every frame the device received, HELLO left out.
  std::vector<std::pair<int, int>> commands_sent(const sim::SimDevice& device) const {
    std::vector<std::pair<int, int>> out;
    for (const auto& r : device.requests()) {
      if (r.command != 1) out.emplace_back(r.command, r.target);
    }
    return out;
  }

  static std::string short_path(const std::string& path) { return hid_transport::short_hid_path(path); }

  std::shared_ptr<sim::Simulator> sim;
  std::shared_ptr<sim::FamilyDevice> family;
  std::filesystem::path log_file;
  uintmax_t log_start = 0;
};

}  // namespace dz::device_service::testing
