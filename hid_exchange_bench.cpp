// Host-side cost of one 64-byte exchange (frame build, write, read, check)
// against a simulated receiver that answers at once.
#include <benchmark/benchmark.h>

#include "hid_transport/hid_exchange.hpp"
#include "sim/simulator.hpp"

namespace {

using dz::hid_transport::OpenedHidDevice;

void BM_HidExchange(benchmark::State& state) {
  dz::sim::Simulator sim;
  auto rx = sim.plug(dz::sim::DeviceModel::receiver());
  rx->set_handler(4, [](const dz::sim::SimRequest&, dz::sim::SimDevice&) {
    return dz::sim::SimReply::ok({0x10, 0x00, 0x01, 80});
  });
  auto context = *sim.hid_library()->create_context();
  OpenedHidDevice device{std::move(*context->open_path(rx->path(1))), "hidapi"};
  size_t records = 0;
  for (auto _ : state) {
    auto reply = dz::hid_transport::hid_exchange(device, 4, 0, {}, 900, 64, 64);
    if (!reply) {
      state.SkipWithError(reply.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(reply->payload.data());
    if (++records == 4096) {  // keep the simulator's call record small
      state.PauseTiming();
      sim.clear_calls();
      records = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HidExchange)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
