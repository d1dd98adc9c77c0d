#pragma once
// Shared pieces of the AI minutes tests: a private data folder per test, file
// helpers, a scripted host and an event sink that waits for the last event.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai_minutes_service/minutes_records.hpp"
#include "ai_minutes_service/session_store.hpp"
#include "common/event_sink.hpp"
#include "fakes/audio/scripted_audio_host.hpp"

namespace dz::ai_minutes::testing {

namespace fs = std::filesystem;

// A session with every field set, odd characters, the largest duration and
// both optional forms of a segment and an action item.
inline AiMinutesSession full_session() {
  AiMinutesSession s;
  s.id = "aim_1";
  s.title = "周会 \"q\"\n\t\x01";
  s.source = "fileImport";
  s.scene = "meeting";
  s.mode = "chunked";
  s.status = "completed";
  s.localDir = "/x/aim_1";
  s.audioPath = "/x/aim_1/original.wav";
  s.sampleRate = 48000;
  s.channels = 2;
  s.durationMs = 18446744073709551615ull;
  s.sizeBytes = 0;
  s.cloudJobId = "job-1";
  s.transcript.push_back({5, 1, "spk", "", "说", 0.75f});
  s.transcript.push_back({0, 0, "", "张三", "", std::nullopt});
  s.summary = AiSummary{"t", "", {"a", "b"}, {}, {"r"}, {{"task", "me", std::nullopt, 1.0f}, {"t2", {}, "周五", {}}}};
  s.createdAt = "1";
  s.updatedAt = "2";
  return s;
}

// LOCALAPPDATA points at a fresh folder of its own (unique per process).
class DataFolder {
 public:
  DataFolder() {
    std::string pattern = (fs::temp_directory_path() / "dz_aim_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
    if (const char* old = std::getenv("LOCALAPPDATA")) old_ = old;
    ::setenv("LOCALAPPDATA", dir_.c_str(), 1);
  }
  ~DataFolder() {
    if (old_) ::setenv("LOCALAPPDATA", old_->c_str(), 1);
    else ::unsetenv("LOCALAPPDATA");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  fs::path root() const { return dir_ / "DeziZovav" / "ai-minutes"; }

 private:
  fs::path dir_;
  std::optional<std::string> old_;
};

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A stored session written by hand into its folder.
inline AiMinutesSession stored_session(const std::string& id, const std::string& status, const std::string& updated) {
  AiMinutesSession s;
  s.id = id;
  s.title = "T";
  s.source = "rxRealtime";
  s.scene = "auto";
  s.mode = "chunked";
  s.status = status;
  s.localDir = session_dir(id).string();
  s.createdAt = updated;
  s.updatedAt = updated;
  fs::create_directories(session_dir(id));
  EXPECT_TRUE(save_session(s));
  return s;
}

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    changed_.notify_all();
  }
  // Waits for an event whose `running` is false.
  bool wait_for_end(std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
      return !events_.empty() && events_.back().second.value("running", true) == false;
    });
  }
  bool wait_for_count(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return events_.size() >= count; });
  }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

inline platform::InputConfigRange range(uint16_t channels, uint32_t low, uint32_t high,
                                        platform::SampleFormat format = platform::SampleFormat::I16) {
  return {channels, low, high, format};
}

// The scenario's two inputs: a stereo microphone (the default) and a
// four-channel receiver.
inline fakes::ScriptedAudioSetup two_inputs(bool real_time = true) {
  fakes::ScriptedAudioSetup setup;
  setup.devices.push_back({"Mic", platform::InputConfig{2, 48000, platform::SampleFormat::I16}, {range(2, 44100, 48000)}, {}});
  setup.devices.push_back(
      {"Line In RX", platform::InputConfig{4, 48000, platform::SampleFormat::I16}, {range(4, 48000, 48000)}, {}});
  setup.default_input = "Mic";
  setup.real_time = real_time;
  return setup;
}

}  // namespace dz::ai_minutes::testing
