// AI minutes benchmarks, each beside its reference in the same run:
// - recording 60 s of 48 kHz 4-channel audio from the scripted host, delivered
//   as fast as taken, through run_recording, against a plain fwrite loop of
//   the same samples in the same 10 ms buffers;
// - listing 1,000 sessions (20 segments and a summary each, none to recover)
//   against reading the same files whole in a plain loop.
// Process CPU time is what counts; the counters give it per second of audio
// (as a share of one core), and per listing beside the plain loop's with
// their ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "ai_minutes_service/audio_engine.hpp"
#include "ai_minutes_service/session_listing.hpp"
#include "ai_minutes_service/session_store.hpp"
#include "fakes/audio/scripted_audio_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dz;
using namespace dz::ai_minutes;

constexpr uint64_t kSeconds = 60;
constexpr uint64_t kFrames = kSeconds * 48000;

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

fs::path scratch(const char* name) {
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + "_XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

void BM_RunRecording60s4ch(benchmark::State& state) {
  const fs::path dir = scratch("dz_bench_rec");
  fakes::ScriptedAudioSetup setup;
  setup.devices.push_back({"Line In RX", platform::InputConfig{4, 48000, platform::SampleFormat::I16},
                           {{4, 48000, 48000, platform::SampleFormat::I16}}, {}});
  setup.real_time = false;
  setup.frame_limit = kFrames;
  double cpu = 0;
  for (auto _ : state) {
    auto host = std::make_shared<fakes::ScriptedAudioHost>(setup);
    const double before = process_cpu_seconds();
    auto [tx, rx] = make_oneshot<Result<RecordingStartup>>();
    std::thread(recording_thread, host, std::nullopt, 4, dir / "rx_capture.wav", std::move(tx), AiMinutesTimings{})
        .detach();
    auto startup = rx.recv_for(std::chrono::seconds(10));
    if (!startup.ok() || !*startup.value) std::abort();
    if (!host->wait_until_delivered(kFrames, std::chrono::seconds(120))) std::abort();
    RecordingStartup started = std::move(**startup.value);
    started.stop_sender.send(StopSignal{});
    auto finalized = started.finalize_receiver.recv_for(std::chrono::seconds(10));
    if (!finalized.ok() || !*finalized.value) std::abort();
    cpu += process_cpu_seconds() - before;
  }
  state.counters["cpu_share_of_core_per_audio_s"] = cpu / static_cast<double>(state.iterations()) / kSeconds;
  fs::remove_all(dir);
}
BENCHMARK(BM_RunRecording60s4ch)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);

void BM_FwriteSameSamples(benchmark::State& state) {
  const fs::path dir = scratch("dz_bench_fwrite");
  // The scripted host's tone, computed the same way, then written in 10 ms buffers.
  std::vector<int16_t> buffer(480 * 4);
  double cpu = 0;
  for (auto _ : state) {
    const double before = process_cpu_seconds();
    FILE* out = std::fopen((dir / "plain.raw").c_str(), "wb");
    const double step = 2 * M_PI * 440 / 48000;
    for (uint64_t frame = 0; frame < kFrames; frame += 480) {
      for (size_t f = 0; f < 480; ++f) {
        const auto v = static_cast<int16_t>(std::lround(0.5 * std::sin(step * static_cast<double>(frame + f)) * 32767));
        for (int c = 0; c < 4; ++c) buffer[f * 4 + c] = v;
      }
      std::fwrite(buffer.data(), 2, buffer.size(), out);
    }
    std::fclose(out);
    cpu += process_cpu_seconds() - before;
  }
  state.counters["cpu_share_of_core_per_audio_s"] = cpu / static_cast<double>(state.iterations()) / kSeconds;
  fs::remove_all(dir);
}
BENCHMARK(BM_FwriteSameSamples)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);

// 1,000 stored sessions under a private LOCALAPPDATA, made once.
struct RemovedAtExit {
  fs::path dir;
  ~RemovedAtExit() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const fs::path& listing_fixture() {
  static const RemovedAtExit fixture{[] {
    fs::path made = scratch("dz_bench_list");
    ::setenv("LOCALAPPDATA", made.c_str(), 1);
    for (int i = 0; i < 1000; ++i) {
      AiMinutesSession s;
      s.id = "aim_" + std::to_string(1700000000000ll + i);
      s.title = "周会 " + std::to_string(i);
      s.source = "fileImport";
      s.scene = "meeting";
      s.mode = "chunked";
      s.status = "completed";
      s.localDir = session_dir(s.id).string();
      s.cloudJobId = "job-" + std::to_string(i);
      for (int k = 0; k < 20; ++k) {
        s.transcript.push_back({static_cast<uint64_t>(k) * 5000, static_cast<uint64_t>(k) * 5000 + 4000, "spk1",
                                "张三", "这是第几段的转写内容，带一些文字。", 0.9f});
      }
      s.summary = AiSummary{"纪要", "meeting", {"要点一", "要点二"}, {"结论"}, {"风险"}, {{"任务", "李四", "周五", 0.8f}}};
      s.createdAt = s.updatedAt = std::to_string(1700000000000ll + i);
      fs::create_directories(session_dir(s.id));
      if (!save_session(s)) std::abort();
    }
    return made;
  }()};
  return fixture.dir;
}

// The reference: the same session files read whole in a plain loop.
size_t read_same_files_whole() {
  size_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(ai_minutes_root())) {
    std::ifstream in(entry.path() / "session.json", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes += text.size();
  }
  return bytes;
}

// Each iteration lists (the answer dropped again, as a command does after
// writing it) and then runs the reference, so that both meet the same load;
// the iteration's time is the listing's process CPU time.
void BM_ListSessions1000(benchmark::State& state) {
  listing_fixture();
  double listing = 0;
  double reference = 0;
  for (auto _ : state) {
    const double start = process_cpu_seconds();
    {
      auto listed = ai_minutes_list_sessions();
      if (!listed || listed->size() != 1000) std::abort();
      benchmark::DoNotOptimize(listed);
    }
    const double listed = process_cpu_seconds();
    benchmark::DoNotOptimize(read_same_files_whole());
    const double read = process_cpu_seconds();
    listing += listed - start;
    reference += read - listed;
    state.SetIterationTime(listed - start);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["listing_cpu_ms"] = listing / n * 1000;
  state.counters["plain_read_cpu_ms"] = reference / n * 1000;
  state.counters["ratio_to_plain_read"] = listing / reference;
}
BENCHMARK(BM_ListSessions1000)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ReadSameFilesWhole(benchmark::State& state) {
  listing_fixture();
  for (auto _ : state) benchmark::DoNotOptimize(read_same_files_whole());
}
BENCHMARK(BM_ReadSameFilesWhole)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
