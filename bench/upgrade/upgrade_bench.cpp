// The receiver's data phase through the simulator's link model, with
// 1021-byte reports (1020-byte chunks on COL04) and 64-byte reports (63-byte
// chunks on a 64-byte COL03). Each run reports, side by side,
//   link_ratio = link busy time / (data-phase time - time in the fixed sleeps)
// where the fixed sleeps (1 ms after every 32 chunks, the 180 ms header
// settle of the long reports) are timed on this machine and reported apart
// as sleep_ms. The link's own time is exact: each report holds it for its
// configured time, so link busy = reports x that time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "sim/family_device.hpp"
#include "sim/legacy_version_report.hpp"
#include "sim/ota_device.hpp"
#include "upgrade_service/legacy_ota_session.hpp"
#include "upgrade_service/legacy_ota_transfer.hpp"

namespace {

using namespace std::chrono;
using Clock = steady_clock;

// How long a sleep of `d` really takes here (the mean of a few).
double measured_sleep_ms(milliseconds d, int samples) {
  auto start = Clock::now();
  for (int i = 0; i < samples; ++i) std::this_thread::sleep_for(d);
  return duration<double, std::milli>(Clock::now() - start).count() / samples;
}

void run_transfer(benchmark::State& state, size_t col03_length, bool long_reports, size_t image_size) {
  ::setenv("DEZIZOVAV_RX_FAST_OTA_SWITCH", "0", 1);
  auto sim = dz::sim::install_family_simulator();
  sim->reset();
  auto usb = dz::sim::DeviceModel::receiver();
  for (auto& c : usb.collections) {
    if (c.number == 3) c.input_report_length = c.output_report_length = col03_length;
  }
  auto rx = sim->plug(usb);
  dz::sim::attach_family_device(*rx, dz::sim::FamilyDeviceModel::receiver());
  std::vector<uint8_t> image(image_size);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
  dz::sim::OtaDeviceConfig config;
  config.self = dz::sim::OtaUnitConfig{.image = image, .reboot_ms = 10};
  config.self->ready.delay_ms = 1;
  if (!long_reports) config.self->ready.usb_mode = 0;  // the device offers 63-byte packets
  auto ota = dz::sim::attach_ota_device(*sim, rx, config);

  dz::upgrade::UpgradeTimings timings;
  timings.v1_settle_target = milliseconds(0);  // before the data phase; not measured here
  const double one_ms = measured_sleep_ms(timings.block_pause, 200);
  const double header_ms = long_reports ? measured_sleep_ms(timings.header_settle, 3) : 0.0;
  const uint64_t chunk = long_reports ? 1020 : 63;

  double busy = 0, phase = 0, sleeps = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The device reboots after each accepted image.
    while (!ota->current()) std::this_thread::sleep_for(milliseconds(2));
    auto session = dz::upgrade::legacy_hid_prepare(ota->current()->path(1), 1, 0, false, false, timings);
    if (!session) {
      state.SkipWithError(session.error().c_str());
      break;
    }
    ota->clear_link_record();
    sim->clear_calls();
    state.ResumeTiming();
    auto report = dz::upgrade::legacy_ota_transfer(*session, image, nullptr, std::nullopt, timings);
    state.PauseTiming();
    if (!report) {
      state.SkipWithError(report->ready_path.c_str());
      break;
    }
    auto link = ota->link_record();
    if (std::getenv("DZ_BENCH_DETAIL")) {
      std::map<std::string, std::pair<double, int>> per;
      for (const auto& c : sim->calls()) {
        auto& e = per[std::string(dz::sim::call_kind_name(c.kind)) + (c.ok ? "" : "!")];
        e.first += duration<double, std::micro>(c.end - c.at).count();
        ++e.second;
      }
      for (auto& [k, v] : per) std::fprintf(stderr, "%s n=%d mean_us=%.1f\n", k.c_str(), v.second, v.first / v.second);
    }
    const uint64_t chunks = link.data_reports;
    busy += duration<double, std::milli>(link.data_busy).count();
    phase += duration<double, std::milli>(link.last_data_end - link.first_data).count();
    // Every 32nd chunk is followed by a 1 ms pause, except the last; the long
    // reports add one header settle after the second chunk.
    sleeps += static_cast<double>((chunks - 1) / 32) * one_ms + header_ms;
    ++runs;
    (void)chunk;
    std::this_thread::sleep_for(milliseconds(150));
    state.ResumeTiming();
  }
  if (runs == 0) return;
  state.counters["link_ratio"] = busy / (phase - sleeps);
  state.counters["link_busy_ms"] = busy / runs;
  state.counters["data_phase_ms"] = phase / runs;
  state.counters["sleep_ms"] = sleeps / runs;
  sim->reset();
}

void BM_ReceiverLongReports(benchmark::State& state) { run_transfer(state, 1021, true, 1u << 20); }
void BM_ReceiverShortReports(benchmark::State& state) { run_transfer(state, 64, false, 64u << 10); }

BENCHMARK(BM_ReceiverLongReports)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReceiverShortReports)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
