// The screen capture's host work, side by side with its references:
//  - BM_FinishCapture: everything after the last chunk has arrived (CRC-32,
//    conversion, turn, PNG, both files) for the simulator's built-in pattern,
//    and BM_WholeCapture: a whole simulated capture whose replies each take
//    1 ms, so finish / whole is the share of host work in a capture;
//  - BM_EncodePngBesideLibpng: our PNG encoder beside libpng's simplified
//    writer with its default settings, on screens with real content (not a
//    flat pattern), alternating in one run.
// Files go to a fresh folder under /dev/shm (tmpfs) when it exists.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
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

// Screens as a device shows them, at the receiver's size: a shaded
// background, lines of glyph-like strokes, a round icon with soft edges and
// a bar, each frame its own (RGB565, as the device sends them), made into
// RGBA by the capture's own conversion. Deterministic.
std::vector<std::vector<uint8_t>> screen_frames_rgba() {
  constexpr uint32_t kWidth = 294, kHeight = 126;
  std::vector<std::vector<uint8_t>> frames;
  uint32_t seed = 2026;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int f = 0; f < 4; ++f) {
    std::vector<uint16_t> pixels(kWidth * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const uint32_t r = (x * 31 / kWidth + f * 5) & 31, g = (y * 63 / kHeight) & 63, b = ((x + y) / 12 + f * 3) & 31;
        pixels[y * kWidth + x] = static_cast<uint16_t>(r << 11 | g << 5 | b);
      }
    }
    // Text: rows of strokes of random widths with gaps between words.
    for (uint32_t line = 0; line < 5; ++line) {
      const uint32_t top = 14 + line * 20 + f;
      for (uint32_t x = 80 + f * 4; x + 8 < kWidth - 6;) {
        const uint32_t glyph = 3 + next() % 6;
        for (uint32_t gy = 0; gy < 12; ++gy) {
          const uint32_t bits = next();
          for (uint32_t gx = 0; gx < glyph; ++gx) {
            if (bits >> gx & 1) pixels[(top + gy) * kWidth + x + gx] = 0xFFFF;
          }
        }
        x += glyph + 1 + (next() % 7 == 0 ? 5 : 0);
      }
    }
    // An icon: a disc with a soft rim.
    const double cx = 38 + f * 2, cy = 60, radius = 26;
    for (uint32_t y = 30; y < 92; ++y) {
      for (uint32_t x = 8; x < 70; ++x) {
        const double d = std::hypot(x - cx, y - cy);
        if (d < radius) pixels[y * kWidth + x] = d > radius - 2 ? 0x8410 : static_cast<uint16_t>(0xFD20 + f);
      }
    }
    std::vector<uint8_t> rgb565;
    for (uint16_t p : pixels) {
      rgb565.push_back(static_cast<uint8_t>(p));
      rgb565.push_back(static_cast<uint8_t>(p >> 8));
    }
    frames.push_back(*ucs::rgb565le_to_rgba(rgb565, kWidth, kHeight));
  }
  return frames;
}

size_t libpng_default(const std::vector<uint8_t>& rgba, std::vector<uint8_t>& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 294;
  image.height = 126;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = out.size();
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) std::abort();
  return size;
}

double wall_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The capture's encoder beside libpng's simplified writer with its default
// settings on the same screens: each iteration encodes every frame with both
// (which goes first alternates); the counters give the ratio of our time to
// libpng's (min / median / max over the iterations) and of our bytes to its.
void BM_EncodePngBesideLibpng(benchmark::State& state) {
  const auto frames = screen_frames_rgba();
  std::vector<uint8_t> out(294 * 126 * 8 + 4096);
  std::vector<double> ratio;
  double ours_bytes = 0, reference_bytes = 0;
  bool ours_first = true;
  for (auto _ : state) {
    double ours = 0, reference = 0;
    for (int side = 0; side < 2; ++side) {
      const double start = wall_seconds();
      if ((side == 0) == ours_first) {
        for (const auto& rgba : frames) {
          auto png = ucs::encode_rgba_png(rgba, 294, 126);
          if (!png) std::abort();
          ours_bytes = static_cast<double>(png->size());
          benchmark::DoNotOptimize(png->data());
        }
        ours = wall_seconds() - start;
      } else {
        for (const auto& rgba : frames) reference_bytes = static_cast<double>(libpng_default(rgba, out));
        reference = wall_seconds() - start;
      }
    }
    ours_first = !ours_first;
    ratio.push_back(ours / reference);
    state.SetIterationTime(ours);
  }
  std::sort(ratio.begin(), ratio.end());
  state.counters["time_ratio_min"] = ratio.front();
  state.counters["time_ratio_median"] = ratio[ratio.size() / 2];
  state.counters["time_ratio_max"] = ratio.back();
  state.counters["bytes_ratio_last_frame"] = ours_bytes / reference_bytes;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames.size() * frames[0].size()));
}
BENCHMARK(BM_EncodePngBesideLibpng)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
