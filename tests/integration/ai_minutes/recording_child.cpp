// A child process for the recording tests: records from a scripted input in
// real time into the sessions under its LOCALAPPDATA.
//   recording_child forever            starts, prints every level event as a
//                                      JSON line, and waits to be killed
//   recording_child file-limit BYTES   with RLIMIT_FSIZE at BYTES (SIGXFSZ
//                                      ignored): records until the recording
//                                      ends by itself, prints every level
//                                      event, the stored session ("ENDED")
//                                      and the answer of a stop after it
// Test-only.
#include <sys/resource.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "ai_minutes_service/capture_commands.hpp"
#include "ai_minutes_service/session_store.hpp"
#include "fakes/audio/scripted_audio_host.hpp"

namespace {

using namespace dz;

class PrintingSink final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    std::printf("%s %s\n", std::string(event).c_str(), payload.dump().c_str());
    std::fflush(stdout);
    if (payload.value("running", true) == false) {
      ended_ = true;
      changed_.notify_all();
    }
  }
  bool wait_for_end(std::chrono::seconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return ended_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

fakes::ScriptedAudioSetup receiver_input() {
  fakes::ScriptedAudioSetup setup;
  setup.devices.push_back({"Line In RX", platform::InputConfig{4, 48000, platform::SampleFormat::I16},
                           {{4, 48000, 48000, platform::SampleFormat::I16}}, {}});
  setup.real_time = true;
  return setup;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  auto host = std::make_shared<fakes::ScriptedAudioHost>(receiver_input());
  ai_minutes::AiMinutesTimings timings;
  static PrintingSink sink;
  if (mode == "file-limit" && argc == 3) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t bytes = std::strtoull(argv[2], nullptr, 10);
    rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
  }
  auto started = ai_minutes::ai_minutes_start_capture(host, &sink, {}, timings);
  if (!started) {
    std::printf("START_FAILED %s\n", started.error().c_str());
    return 1;
  }
  std::printf("STARTED %s\n", started->id.c_str());
  std::fflush(stdout);
  if (mode == "forever") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // file-limit: the recording must end by itself; a stop then finds nothing.
  if (!sink.wait_for_end(std::chrono::seconds(30))) return 4;
  auto stored = ai_minutes::load_session(started->id);
  std::printf("ENDED %s\n", stored ? ai_minutes::session_compact_text(*stored).c_str() : stored.error().c_str());
  auto stopped = ai_minutes::ai_minutes_stop_capture(started->id, timings);
  std::printf("STOPPED %s\n", stopped ? ai_minutes::session_compact_text(*stopped).c_str() : stopped.error().c_str());
  std::fflush(stdout);
  return 0;
}
