#pragma once
// A scripted audio host for tests: devices with names, default configurations
// and supported ranges (any sample format, I32 included), a default input, an
// error per operation, and streams that deliver a sine tone in 10 ms buffers,
// paced in real time or as fast as they are taken. Test infrastructure only.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/audio/audio_host.hpp"

namespace dz::fakes {

struct ScriptedDevice {
  std::optional<std::string> name;  // none: the name cannot be read
  std::optional<platform::InputConfig> default_config;
  std::vector<platform::InputConfigRange> ranges;
  std::optional<std::string> ranges_error;
};

struct ScriptedAudioSetup {
  std::vector<ScriptedDevice> devices;
  std::optional<std::string> default_input;
  std::optional<std::string> list_error;
  std::optional<std::string> build_error;
  std::optional<std::string> start_error;
  // Reported once through the stream's error callback after its start.
  std::optional<std::string> stream_error;
  double frequency_hz = 440;
  double amplitude = 0.5;
  bool real_time = true;
  std::chrono::milliseconds buffer{10};
  // After this many frames a stream delivers nothing more.
  std::optional<uint64_t> frame_limit;
};

class ScriptedAudioHost final : public platform::AudioHost {
 public:
  explicit ScriptedAudioHost(ScriptedAudioSetup setup) : setup_(std::move(setup)) {}

  std::optional<std::string> default_input_name() override { return setup_.default_input; }
  Result<std::vector<platform::AudioInputInfo>> input_devices() override;
  Result<std::unique_ptr<platform::InputStream>> build_input_stream(uint64_t key, const platform::StreamConfig& config,
                                                                    platform::SampleFormat format,
                                                                    platform::DataCallback data,
                                                                    platform::ErrorCallback error) override;

  // Frames delivered by every stream of this host so far.
  uint64_t delivered_frames() const { return delivered_.load(); }
  // Waits until a stream has delivered everything its frame limit allows.
  bool wait_until_delivered(uint64_t frames, std::chrono::milliseconds bound);
  // The key, configuration and format of the last stream built.
  struct Built {
    uint64_t key;
    platform::StreamConfig config;
    platform::SampleFormat format;
  };
  std::optional<Built> last_built();

  // Called by streams.
  void add_delivered(uint64_t frames);
  const ScriptedAudioSetup& setup() const { return setup_; }

 private:
  ScriptedAudioSetup setup_;
  std::atomic<uint64_t> delivered_{0};
  std::mutex mutex_;
  std::condition_variable progressed_;
  std::optional<Built> built_;
};

// The "audio" key of a scenario file:
// {"defaultInput": "Mic", "devices": [{"name": "Mic", "ranges": [{"channels": 2, "minRate": 44100,
//   "maxRate": 48000, "format": "I16"}]}], "signal": {"frequencyHz": 440, "amplitude": 0.5}}
Result<ScriptedAudioSetup> read_audio_scenario(const Json& audio);

}  // namespace dz::fakes
