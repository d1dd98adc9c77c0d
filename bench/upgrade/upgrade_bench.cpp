// The receiver's data phase through the simulator's link model, with
// 1021-byte reports (1020-byte chunks on COL04) and 64-byte reports (63-byte
// chunks on a 64-byte COL03). Each run reports, side by side,
//   link_ratio = link busy time / (data-phase time - time in the fixed sleeps)
// from the simulator's record of when each data report took the link and
// when it was out. The link's own time is exact: each report holds it for its
// configured time, so link busy = reports x that time. The fixed sleeps (1 ms
// after every 32nd chunk, the 180 ms header settle after the second long
// chunk) are measured in the same run, as the gaps after those chunks less the
// usual gap between two chunks, and reported apart as sleep_ms; gap_us is that
// usual gap (the median), the host's own time per chunk.
#include <benchmark/benchmark.h>

#include <algorithm>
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

// The time in the fixed sleeps and the usual gap between two data reports,
// from the link record: a sleep follows the data report numbered k (from 1)
// when k is a multiple of 32, and, with long reports, when k is 2.
struct GapSplit {
  double sleep_ms = 0;
  double median_gap_us = 0;
};

GapSplit split_gaps(const std::vector<dz::sim::OtaLinkSpan>& spans, bool long_reports) {
  GapSplit out;
  if (spans.size() < 2) return out;
  std::vector<double> usual, after_sleep;
  for (size_t k = 1; k < spans.size(); ++k) {
    const double gap = duration<double, std::micro>(spans[k].start - spans[k - 1].end).count();
    const bool sleeps = k % 32 == 0 || (long_reports && k == 2);
    (sleeps ? after_sleep : usual).push_back(gap);
  }
  if (!usual.empty()) {
    std::nth_element(usual.begin(), usual.begin() + static_cast<std::ptrdiff_t>(usual.size() / 2), usual.end());
    out.median_gap_us = usual[usual.size() / 2];
  }
  for (double gap : after_sleep) out.sleep_ms += std::max(0.0, gap - out.median_gap_us) / 1000.0;
  return out;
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
  double busy = 0, phase = 0, sleeps = 0, gap_us = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The device reboots after each accepted image.
    const auto back_by = Clock::now() + seconds(10);
    while (!ota->current() && Clock::now() < back_by) std::this_thread::sleep_for(milliseconds(2));
    if (!ota->current()) {
      state.SkipWithError("the receiver did not come back after its reboot");
      break;
    }
    auto session = dz::upgrade::legacy_hid_prepare(ota->current()->path(1), 1, 0, false, false, timings);
    if (!session) {
      state.SkipWithError(session.error().c_str());
      break;
    }
    ota->clear_link_record();
    sim->clear_calls();
    // The call record is kept only for the detail run: keeping it costs
    // every simulated call time the product does not spend.
    sim->set_call_record(std::getenv("DZ_BENCH_DETAIL") != nullptr);
    state.ResumeTiming();
    auto report = dz::upgrade::legacy_ota_transfer(*session, image, nullptr, std::nullopt, timings);
    state.PauseTiming();
    if (!report) {
      state.SkipWithError(report.error().c_str());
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
    const GapSplit split = split_gaps(link.data_spans, long_reports);
    busy += duration<double, std::milli>(link.data_busy).count();
    phase += duration<double, std::milli>(link.last_data_end - link.first_data).count();
    sleeps += split.sleep_ms;
    gap_us += split.median_gap_us;
    ++runs;
    std::this_thread::sleep_for(milliseconds(150));
    state.ResumeTiming();
  }
  if (runs == 0) return;
  state.counters["link_ratio"] = busy / (phase - sleeps);
  state.counters["link_busy_ms"] = busy / runs;
  state.counters["data_phase_ms"] = phase / runs;
  state.counters["sleep_ms"] = sleeps / runs;
  state.counters["gap_us"] = gap_us / runs;
  sim->reset();
}

void BM_ReceiverLongReports(benchmark::State& state) { run_transfer(state, 1021, true, 1u << 20); }
void BM_ReceiverShortReports(benchmark::State& state) { run_transfer(state, 64, false, 64u << 10); }

BENCHMARK(BM_ReceiverLongReports)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReceiverShortReports)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
