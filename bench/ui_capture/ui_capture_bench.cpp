// The screen capture's host work, side by side with its references:
//  - BM_FinishCapture: everything after the last chunk has arrived (CRC-32,
//    conversion, turn, PNG, both files) for the simulator's built-in pattern,
//    and BM_WholeCapture: a whole simulated capture whose replies each take
//    1 ms, so finish / whole is the share of host work in a capture;
//  - BM_EncodeCapturePng against BM_LibpngImageWriteToMemory on the same
//    frame: the encode rate of our writer over libpng's simplified writer.
// Files go to a fresh folder under /dev/shm (tmpfs) when it exists.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <png.h>

#include "common/clock.hpp"
#include "sim/family_device.hpp"
#include "sim/screen_device.hpp"
#include "sim/simulator.hpp"
#include "ui_capture_service/capture_files.hpp"
#include "ui_capture_service/capture_image.hpp"
#include "ui_capture_service/screen_capture.hpp"

namespace {

namespace fs = std::filesystem;
namespace ucs = dz::ui_capture_service;

const fs::path& data_dir() {
  static const fs::path dir = [] {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "dz_ui_capture_bench_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    ::setenv("LOCALAPPDATA", pattern.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(data_dir(), ec);
    });
    return fs::path(pattern);
  }();
  return dir;
}

void clear_captures() {
  std::error_code ec;
  fs::remove_all(ucs::capture_dir(), ec);
}

const std::vector<uint8_t>& pattern() {
  static const auto frame = dz::sim::builtin_screen_pattern(294, 126, 0);
  return frame;
}

const std::vector<uint8_t>& pattern_rgba() {
  static const auto rgba = *ucs::rgb565le_to_rgba(pattern(), 294, 126);
  return rgba;
}

void BM_FinishCapture(benchmark::State& state) {
  data_dir();
  const auto& frame = pattern();
  ucs::CaptureMetadata meta{1, 294, 126, 1, 0, static_cast<uint32_t>(frame.size()), 1482, ucs::capture_crc32(frame)};
  std::vector<uint32_t> lengths(1481, 50);
  lengths.push_back(38);
  for (auto _ : state) {
    auto result = ucs::finish_capture(frame, lengths, meta, std::string("bench"), dz::SteadyClock::now(), "rx", "rx");
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    state.PauseTiming();
    clear_captures();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FinishCapture)->Unit(benchmark::kMillisecond);

void BM_WholeCapture(benchmark::State& state) {
  data_dir();
  auto sim = dz::sim::install_process_simulator();
  sim->reset();
  auto rx = sim->plug(dz::sim::DeviceModel::receiver());
  auto family = dz::sim::FamilyDeviceModel::receiver();
  family.self.identity.capabilities = 640;
  dz::sim::attach_family_device(*rx, family);
  dz::sim::attach_screen_device(*rx, {});
  rx->set_faults(3, dz::sim::FaultScript{.commands = {0x0C}, .reply_delay_ms = 1});
  for (auto _ : state) {
    auto result = ucs::capture_ui_screen(rx->path(1), std::string("bench"), 900);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    state.PauseTiming();
    clear_captures();
    sim->clear_calls();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WholeCapture)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EncodeCapturePng(benchmark::State& state) {
  const auto& rgba = pattern_rgba();
  for (auto _ : state) {
    auto png = ucs::encode_rgba_png(rgba, 294, 126);
    benchmark::DoNotOptimize(png->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rgba.size()));
}
BENCHMARK(BM_EncodeCapturePng)->Unit(benchmark::kMicrosecond);

void BM_LibpngImageWriteToMemory(benchmark::State& state) {
  const auto& rgba = pattern_rgba();
  std::vector<uint8_t> out(rgba.size() * 2 + 4096);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 294;
    image.height = 126;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = out.size();
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
      state.SkipWithError(image.message);
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rgba.size()));
}
BENCHMARK(BM_LibpngImageWriteToMemory)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
