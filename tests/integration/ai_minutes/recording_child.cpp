// A child process for the recording tests: records from a scripted input in
// real time into the sessions under its LOCALAPPDATA.
//   recording_child forever            starts, prints every level event as a
//                                      JSON line, and waits to be killed
//   recording_child file-limit BYTES   with RLIMIT_FSIZE at BYTES (SIGXFSZ
//                                      ignored): records until the recording
//                                      ends by itself, prints every level
//                                      event, the stored session ("ENDED")
//                                      and the answer of a stop after it
//   recording_child full-disk KIB      mounts a tmpfs of KIB KiB over
//                                      LOCALAPPDATA in a mount namespace of
//                                      its own (exit 77 with "NO_TMPFS" when
//                                      it cannot), records until the full
//                                      disk ends the recording, prints the
//                                      level events, whether a new file could
//                                      be written while the end was settled
//                                      ("PROBE"), the stored session
//                                      ("ENDED"), the recording file's size
//                                      and header ("AUDIO"), then runs again
//                                      as "list"
//   recording_child list               prints the listing ("LISTED"), as the
//                                      next start of the program finds it
//   recording_child until-file PATH    starts, prints every level event, and
//                                      once PATH exists stops the recording
//                                      and prints its answer ("STOPPED")
// Test-only.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "ai_minutes_service/recording.hpp"
#include "ai_minutes_service/session_listing.hpp"
#include "ai_minutes_service/session_steps.hpp"
#include "ai_minutes_service/session_store.hpp"
#include "ai_minutes_service/wav_file.hpp"
#include "common/atomic_file.hpp"
#include "common/os_error.hpp"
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

bool write_text(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// A tmpfs of `kib` KiB over `dir`, seen only by this process and what it
// runs: as root in a mount namespace of its own, else as the mapped root of a
// user namespace. Must run before any thread starts. The cause when neither
// works.
std::optional<std::string> mount_small_tmpfs(const std::string& dir, unsigned long kib) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  std::string cause;
  if (::unshare(CLONE_NEWNS) != 0) {
    cause = "unshare(CLONE_NEWNS): " + os_error_text(errno);
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return cause + "; unshare(CLONE_NEWUSER): " + os_error_text(errno);
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return cause + "; user namespace id maps: " + os_error_text(errno);
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private mounts: " + os_error_text(errno);
  const std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return "mount tmpfs: " + os_error_text(errno);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "list") {
    auto listed = ai_minutes::ai_minutes_list_sessions();
    std::printf("LISTED %s\n", listed ? ai_minutes::sessions_compact_text(*listed).c_str() : listed.error().c_str());
    return 0;
  }
  if (mode == "full-disk" && argc == 3) {
    const char* data = std::getenv("LOCALAPPDATA");
    if (!data) return 2;
    if (auto failed = mount_small_tmpfs(data, std::strtoul(argv[2], nullptr, 10))) {
      std::printf("NO_TMPFS %s\n", failed->c_str());
      return 77;
    }
  }
  auto host = std::make_shared<fakes::ScriptedAudioHost>(receiver_input());
  ai_minutes::AiMinutesTimings timings;
  static PrintingSink sink;
  if (mode == "file-limit" && argc == 3) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t bytes = std::strtoull(argv[2], nullptr, 10);
    rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
  }
  if (mode == "full-disk") {
    // What an ordinary save meets while the end is settled: the full disk.
    ai_minutes::set_session_step_hook([](ai_minutes::SessionStep step) {
      if (step != ai_minutes::SessionStep::SelfEndHeld) return;
      const auto probe = ai_minutes::session_dir("probe").parent_path() / "probe.txt";
      const auto error = write_file_atomic(probe, "x");
      std::printf("PROBE %s\n", error ? os_error_text(error).c_str() : "written");
      std::fflush(stdout);
    });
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
  if (mode == "until-file" && argc == 3) {
    std::error_code ec;
    while (!std::filesystem::exists(argv[2], ec)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto stopped = ai_minutes::ai_minutes_stop_capture(started->id, timings);
    std::printf("STOPPED %s\n", stopped ? ai_minutes::session_compact_text(*stopped).c_str() : stopped.error().c_str());
    std::fflush(stdout);
    // The level thread's last event comes before the sink goes at the exit.
    if (!sink.wait_for_end(std::chrono::seconds(30))) return 4;
    return stopped ? 0 : 1;
  }
  if (mode == "full-disk") {
    if (!sink.wait_for_end(std::chrono::seconds(30))) return 4;
    auto stored = ai_minutes::load_session(started->id);
    std::printf("ENDED %s\n", stored ? ai_minutes::session_compact_text(*stored).c_str() : stored.error().c_str());
    // The file lives on this process's own tmpfs: what the test sees of it.
    if (stored && stored->audioPath) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(*stored->audioPath, ec);
      const auto header = ai_minutes::read_wav_header(*stored->audioPath);
      std::printf("AUDIO {\"size\":%llu,\"dataOffset\":%llu,\"dataSize\":%llu,\"blockAlign\":%u}\n",
                  ec ? 0ull : static_cast<unsigned long long>(size),
                  header ? static_cast<unsigned long long>(header->data_offset) : 0ull,
                  header ? static_cast<unsigned long long>(header->data_size) : 0ull,
                  header ? static_cast<unsigned>(header->block_align) : 0u);
    }
    std::fflush(stdout);
    char* again[] = {argv[0], const_cast<char*>("list"), nullptr};
    ::execv(argv[0], again);
    return 5;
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
