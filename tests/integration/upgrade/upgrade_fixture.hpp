#pragma once
// HID upgrade tests against the simulated family: one process-wide simulator,
// reset for every test, firmware files in a scratch folder, the upgrade's
// waits shrunk and the application log in a private folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_log/app_dirs.hpp"
#include "common/clock.hpp"
#include "sim/family_device.hpp"
#include "sim/legacy_version_report.hpp"
#include "sim/ota_device.hpp"
#include "support/firmware/firmware_fixtures.hpp"
#include "upgrade_service/upgrade_driver.hpp"

namespace dz::upgrade::it {

using namespace std::chrono_literals;

// The image a correct transfer carries: "AOTA" and a pattern.
inline std::vector<uint8_t> image_bytes(size_t size) {
  auto image = testing::ota_image(size);
  for (size_t i = 4; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
  return image;
}

inline sim::OtaUnitConfig unit_with(const std::vector<uint8_t>& image) {
  sim::OtaUnitConfig c;
  c.image = image;
  c.version_after_code = 0x010203;
  c.version_after_name = "V1.2.3";
  c.ready.delay_ms = 5;
  c.reboot_ms = 100;
  return c;
}

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = sim::install_family_simulator();
    sim->reset();
    ::unsetenv("DEZIZOVAV_RX_STABLE_OTA");
    ::unsetenv("DEZIZOVAV_RX_FAST_OTA_SWITCH");
    dir = testing::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A tenth of every device-paced wait: short runs that still leave the
    // simulated firmware room on a loaded machine.
    timings = UpgradeTimings{}.scaled(0.1);
    log_file = app_log::app_data_dir() / "logs" / ("dezizovav_" + utc_date_text() + ".log");
    std::error_code ec;
    log_start = std::filesystem::exists(log_file, ec) ? std::filesystem::file_size(log_file, ec) : 0;
  }
  void TearDown() override { sim->reset(); }

  // A receiver with TX1 and TX2 paired and online.
  static sim::FamilyDeviceModel receiver_model() {
    auto m = sim::FamilyDeviceModel::receiver();
    m.self.identity.version_code = 0x010100;
    m.self.identity.version_name = "V1.1.0";
    for (int k = 0; k < 2; ++k) {
      m.slots[k].paired = m.slots[k].audio_ready = m.slots[k].data_ready = m.slots[k].tx.online = true;
      m.slots[k].tx.identity.version_code = 0x010100;
      m.slots[k].tx.identity.version_name = "V1.1.0";
    }
    return m;
  }

  std::shared_ptr<sim::OtaDevice> plug_receiver(sim::OtaDeviceConfig config, size_t col03_length = 1021) {
    auto usb = sim::DeviceModel::receiver();
    for (auto& c : usb.collections) {
      if (c.number == 3) c.input_report_length = c.output_report_length = col03_length;
    }
    rx = sim->plug(usb);
    sim::attach_family_device(*rx, receiver_model());
    return sim::attach_ota_device(*sim, rx, std::move(config));
  }

  std::string firmware(const std::vector<uint8_t>& image, const std::string& version = "V1.2.3") {
    auto path = dir / "ota_upd.bin";
    testing::write_file(path, image);
    testing::write_file(dir / "fw_ver.txt", "version_name=" + version + "\n");
    return path.string();
  }

  UpgradeRequest request(uint8_t target, const std::string& firmware_path) const {
    UpgradeRequest r;
    r.path = rx->path(1);
    r.firmware_path = firmware_path;
    r.target = target;
    r.force = true;
    return r;
  }

  // One parallel write to TX1 and TX2 through the receiver.
  UpgradeRequest parallel_tx1_tx2(const std::string& firmware_path) const {
    UpgradeRequest r = request(2, firmware_path);
    r.parallel = true;
    r.target_map = 0x03;
    return r;
  }

  static std::vector<uint8_t> padded(const std::vector<uint8_t>& image, size_t size) {
    auto out = image;
    out.resize(size, 0);
    return out;
  }

  // The flash holds the image and nothing but zeros after it.
  static ::testing::AssertionResult image_then_zeros(const std::vector<uint8_t>& flash,
                                                     const std::vector<uint8_t>& image) {
    if (flash.size() < image.size()) return ::testing::AssertionFailure() << "flash of " << flash.size() << " bytes";
    for (size_t i = 0; i < flash.size(); ++i) {
      uint8_t want = i < image.size() ? image[i] : 0;
      if (flash[i] != want) return ::testing::AssertionFailure() << "flash differs at byte " << i;
    }
    return ::testing::AssertionSuccess();
  }

  std::vector<std::string> new_log_lines() const {
    std::ifstream in(log_file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    all = all.size() > log_start ? all.substr(log_start) : std::string();
    std::vector<std::string> lines;
    std::istringstream split(all);
    for (std::string line; std::getline(split, line);) lines.push_back(line);
    return lines;
  }

  bool logged(std::string_view part) const {
    for (const auto& l : new_log_lines()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<sim::Simulator> sim;
  std::shared_ptr<sim::SimDevice> rx;
  std::filesystem::path dir;
  UpgradeTimings timings;
  std::filesystem::path log_file;
  uintmax_t log_start = 0;
};

}  // namespace dz::upgrade::it
