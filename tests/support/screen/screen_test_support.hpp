#pragma once
// Shared pieces of the screen tests: a private data folder for the run, a
// receiver with the family's firmware and a screen on the simulator, short
// request time-outs, and a libpng read-back of written files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <png.h>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "sim/family_device.hpp"
#include "sim/screen_device.hpp"
#include "sim/sim_fixture.hpp"
#include "ui_capture_service/capture_files.hpp"
#include "ui_capture_service/timings.hpp"

namespace dz::ui_capture_service::testing {

using namespace std::chrono_literals;

// $LOCALAPPDATA for the whole run: a fresh folder, set before any thread starts.
inline const std::filesystem::path& data_root() {
  static const std::filesystem::path root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "dz_screen_XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    if (!made) std::abort();
    ::setenv("LOCALAPPDATA", made, 1);
    return std::filesystem::path(made);
  }();
  return root;
}

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = 20s) {
  const auto deadline = Deadline::after(bound);
  while (!condition()) {
    if (deadline.expired()) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

inline Timings fast_timings() {
  Timings t;
  t.device.version_request_ms = 200;
  t.device.legacy_version_read_ms = 200;
  t.device.guard.give_up = 300ms;
  return t;
}

struct PngImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// Reads a PNG file back as 8-bit RGBA with libpng; empty on failure.
inline PngImage read_png(const std::filesystem::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  PngImage out;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return out;
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return {};
  out.width = image.width;
  out.height = image.height;
  return out;
}

inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

class ScreenSimTest : public sim::SimulatorTest {
 protected:
  void SetUp() override {
    data_root();
    sim::SimulatorTest::SetUp();
    std::filesystem::remove_all(capture_dir());
  }

  // A receiver whose version reply carries `capabilities` (none: no item).
  std::shared_ptr<sim::ScreenDevice> plug_screen(sim::ScreenModel model = {},
                                                 std::optional<uint32_t> capabilities = 640) {
    device = plug_receiver();
    auto family = sim::FamilyDeviceModel::receiver();
    family.self.identity.version_code = 0x010400;
    family.self.identity.capabilities = capabilities;
    sim::attach_family_device(*device, std::move(family));
    screen = sim::attach_screen_device(*device, std::move(model));
    return screen;
  }

  std::string path(uint8_t collection = 1) const { return device->path(collection); }

  size_t requests_of(uint8_t command, std::optional<uint8_t> op = std::nullopt) const {
    size_t n = 0;
    for (const auto& r : device->requests())
      if (r.command == command && (!op || (!r.payload.empty() && r.payload[0] == *op))) ++n;
    return n;
  }

  Timings timings = fast_timings();
  std::shared_ptr<sim::SimDevice> device;
  std::shared_ptr<sim::ScreenDevice> screen;
};

}  // namespace dz::ui_capture_service::testing
