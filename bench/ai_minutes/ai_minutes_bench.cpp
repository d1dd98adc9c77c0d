// AI minutes benchmarks, each beside its reference in the same run:
// - recording 60 s of 48 kHz 4-channel audio from the scripted host, delivered
//   as fast as taken, through run_recording, against a plain fwrite loop of
//   the same samples in the same 10 ms buffers;
// - listing a history of stored one-hour sessions through the real command
//   dispatcher, its answer made into the desktop host's script for the page,
//   against reading the same files whole with read().
// The recording's process CPU time is given per second of audio (as a share
// of one core); the listing's wall time beside the plain read's, with the
// ratio's min / median / max over rounds that alternate the two.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ai_minutes_service/audio_engine.hpp"
#include "ai_minutes_service/session_listing.hpp"
#include "ai_minutes_service/session_store.hpp"
#include "commands/command_request.hpp"
#include "platform/desktop/webview_bridge.hpp"
#include "fakes/audio/scripted_audio_host.hpp"
#include "one_hour_session.hpp"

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

// A history as a user with a year of meetings has it, under a private
// LOCALAPPDATA made once per shape: `sessions` stored one-hour sessions of
// `segments` segments each (Chinese text, a summary), in the file form the
// program writes.
struct History {
  fs::path dir;
  uint64_t segments = 0;
  ~History() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

std::unique_ptr<History> make_history(int sessions, int segments) {
  auto history = std::make_unique<History>();
  history->dir = scratch("dz_bench_list");
  ::setenv("LOCALAPPDATA", history->dir.c_str(), 1);
  for (int i = 0; i < sessions; ++i) {
    AiMinutesSession s = bench::one_hour_session(i, segments, ai_minutes_root().string());
    fs::create_directories(session_dir(s.id));
    if (!save_session(s)) std::abort();
  }
  history->segments = static_cast<uint64_t>(sessions) * static_cast<uint64_t>(segments);
  return history;
}

// The reference: the same session files read whole with read(), each into
// a buffer of its size, in the order the folder lists them.
size_t read_same_files_whole() {
  size_t bytes = 0;
  std::string text;
  for (const auto& entry : fs::directory_iterator(ai_minutes_root())) {
    const fs::path file = entry.path() / "session.json";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    if (::fstat(fd, &info) == 0) {
      text.resize(static_cast<size_t>(info.st_size));
      size_t done = 0;
      while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      bytes += done;
      benchmark::DoNotOptimize(text.data());
    }
    ::close(fd);
  }
  return bytes;
}

// The listing as the page meets it: through the real dispatcher, then the
// answer made into the script the desktop host hands the page.
size_t list_through_dispatcher() {
  std::string script;
  commands::CommandRequest request{"ai_minutes_list_sessions", Json::object(),
                                   commands::CommandReply([&](bool ok, std::string text) {
                                     if (!ok) std::abort();
                                     script = platform::reply_script(1, ok, std::move(text), "load");
                                   }),
                                   {}};
  commands::handle_command(std::move(request));
  if (script.empty()) std::abort();
  return script.size();
}

double wall_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Each iteration lists and reads the same files, in turn (which one goes
// first alternates), so that both meet the same load; the counters give the
// listing's and the read's wall time and the ratio's min / median / max
// over the iterations, and the listing's cost per segment.
void list_beside_read(benchmark::State& state, int sessions, int segments) {
  const auto history = make_history(sessions, segments);
  std::vector<double> listing, reference, ratio;
  size_t answer = 0;
  bool list_first = true;
  for (auto _ : state) {
    double listed = 0, read = 0;
    for (int side = 0; side < 2; ++side) {
      const double start = wall_seconds();
      if ((side == 0) == list_first) {
        answer = list_through_dispatcher();
        listed = wall_seconds() - start;
      } else {
        benchmark::DoNotOptimize(read_same_files_whole());
        read = wall_seconds() - start;
      }
    }
    list_first = !list_first;
    listing.push_back(listed);
    reference.push_back(read);
    ratio.push_back(listed / read);
    state.SetIterationTime(listed);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const auto [low, high] = std::minmax_element(ratio.begin(), ratio.end());
  state.counters["listing_ms"] = median(listing) * 1000;
  state.counters["read_ms"] = median(reference) * 1000;
  state.counters["ratio_min"] = *low;
  state.counters["ratio_median"] = median(ratio);
  state.counters["ratio_max"] = *high;
  state.counters["ns_per_segment"] = median(listing) * 1e9 / static_cast<double>(history->segments);
  state.counters["answer_MB"] = static_cast<double>(answer) / 1e6;
}

// 200 one-hour sessions of 900 segments; the same segments as 100 of 1,800
// and as 400 of 450 show the cost linear in the segments, whatever their
// sessions; one session of 20,000 segments.
void BM_ListSessions200x900(benchmark::State& state) { list_beside_read(state, 200, 900); }
BENCHMARK(BM_ListSessions200x900)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
void BM_ListSessions100x1800(benchmark::State& state) { list_beside_read(state, 100, 1800); }
BENCHMARK(BM_ListSessions100x1800)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);
void BM_ListSessions400x450(benchmark::State& state) { list_beside_read(state, 400, 450); }
BENCHMARK(BM_ListSessions400x450)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);
void BM_ListSessions1x20000(benchmark::State& state) { list_beside_read(state, 1, 20000); }
BENCHMARK(BM_ListSessions1x20000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
