/*
 * Simulates audio input from a script: a setup names the devices, the failures to report and a
 * sine signal, and streams built from it play that signal on a thread of their own. Each stream
 * hands its buffers to the data callback and then reports the frames to the host, where waiting
 * threads wake up. The setup can be read from JSON, with malformed input coming back as an error.
 */
#include "fakes/audio/scripted_audio_host.hpp"

#include <cmath>
#include <cstring>
#include <thread>

namespace dz::fakes {
namespace {

using platform::SampleFormat;

size_t sample_size(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    default: return 8;
  }
}

// Expects x within -1 to 1; a larger value would not fit the integer formats. Unsigned formats
// shift silence to the middle: for U8, 0 gives 128, 1 gives 255 and -1 gives 1.
void store_sample(SampleFormat format, double x, uint8_t* out) {
  auto put = [out](auto value) { std::memcpy(out, &value, sizeof value); };
  switch (format) {
    case SampleFormat::I8: put(static_cast<int8_t>(std::lround(x * 127))); break;
    case SampleFormat::U8: put(static_cast<uint8_t>(std::lround(x * 127 + 128))); break;
    case SampleFormat::I16: put(static_cast<int16_t>(std::lround(x * 32767))); break;
    case SampleFormat::U16: put(static_cast<uint16_t>(std::lround(x * 32767 + 32768))); break;
    case SampleFormat::I32: put(static_cast<int32_t>(std::llround(x * 2147483647.0))); break;
    case SampleFormat::U32: put(static_cast<uint32_t>(std::llround(x * 2147483647.0 + 2147483648.0))); break;
    // 9.2e18 stays just below 2^63, which a double would round up to and llround could not return.
    case SampleFormat::I64: put(static_cast<int64_t>(std::llround(x * 9.2e18))); break;
    case SampleFormat::U64: put(static_cast<uint64_t>(std::llround((x + 1) * 4.6e18))); break;
    case SampleFormat::F32: put(static_cast<float>(x)); break;
    case SampleFormat::F64: put(x); break;
  }
}

class ScriptedStream final : public platform::InputStream {
 public:
  ScriptedStream(ScriptedAudioHost& host, platform::StreamConfig config, SampleFormat format,
                 platform::DataCallback data, platform::ErrorCallback error)
      : host_(host), config_(config), format_(format), data_(std::move(data)), error_(std::move(error)) {}

  // The thread uses this object's members, so it must end before they go. A real-time stream may
  // take up to one buffer length to notice the flag. Never destroy a stream from its own callback:
  // a thread cannot join itself.
  ~ScriptedStream() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  // Call once per stream: assigning over a running std::thread terminates the process.
  Status start() override {
    if (host_.setup().start_error) return Err(*host_.setup().start_error);
    thread_ = std::thread([this] { run(); });
    return {};
  }

 private:
  void run() {
    const auto& setup = host_.setup();
    // The error is reported once, ahead of the data, and does not stop delivery.
    if (setup.stream_error && error_) error_(*setup.stream_error);
    // 48000 Hz with a 10 ms buffer gives 480 frames. The minimum of 1 keeps the loop advancing
    // when the division yields 0.
    const uint64_t frames_per_buffer =
        std::max<uint64_t>(1, config_.sample_rate * static_cast<uint64_t>(setup.buffer.count()) / 1000);
    const size_t bytes = sample_size(format_);
    std::vector<uint8_t> buffer(frames_per_buffer * config_.channels * bytes);
    const double step = 2 * M_PI * setup.frequency_hz / std::max<uint32_t>(config_.sample_rate, 1);
    const auto began = std::chrono::steady_clock::now();
    uint64_t frame = 0;
    for (uint64_t index = 0; !stop_.load(); ++index) {
      uint64_t count = frames_per_buffer;
      if (setup.frame_limit) {
        if (frame >= *setup.frame_limit) break;
        // Shortens the last buffer so the total is exact: a limit of 1000 with 480-frame buffers
        // gives 480, 480 and 40.
        count = std::min(count, *setup.frame_limit - frame);
      }
      if (setup.real_time) {
        // Deadlines count from the start, not from the last wake-up, so delays do not add up.
        std::this_thread::sleep_until(began + setup.buffer * (index + 1));
        if (stop_.load()) break;
      }
      uint8_t* out = buffer.data();
      for (uint64_t f = 0; f < count; ++f) {
        // The phase follows the absolute frame number, which keeps the wave unbroken across
        // buffers.
        const double x = setup.amplitude * std::sin(step * static_cast<double>(frame + f));
        for (uint16_t c = 0; c < config_.channels; ++c, out += bytes) store_sample(format_, x, out);
      }
      // The length counts samples, not bytes: 480 stereo frames are 960. The next round overwrites
      // this memory, so a callback must copy what it keeps.
      data_(platform::SampleBuffer{format_, buffer.data(), static_cast<size_t>(count * config_.channels)});
      frame += count;
      host_.add_delivered(count);
    }
  }

  // The host must outlive its streams, whose threads read its setup and update its count.
  ScriptedAudioHost& host_;
  platform::StreamConfig config_;
  SampleFormat format_;
  platform::DataCallback data_;
  platform::ErrorCallback error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::optional<SampleFormat> format_named(const std::string& name) {
  for (SampleFormat format : {SampleFormat::I8, SampleFormat::I16, SampleFormat::I32, SampleFormat::I64,
                              SampleFormat::U8, SampleFormat::U16, SampleFormat::U32, SampleFormat::U64,
                              SampleFormat::F32, SampleFormat::F64}) {
    if (platform::sample_format_name(format) == name) return format;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<platform::AudioInputInfo>> ScriptedAudioHost::input_devices() {
  if (setup_.list_error) return Err(*setup_.list_error);
  std::vector<platform::AudioInputInfo> out;
  for (size_t i = 0; i < setup_.devices.size(); ++i) {
    const auto& device = setup_.devices[i];
    platform::AudioInputInfo info;
    // The key is the device's index, which build_input_stream checks and records.
    info.key = i;
    info.name = device.name ? Result<std::string>(*device.name) : Err("device name unavailable");
    info.default_config = device.default_config ? Result<platform::InputConfig>(*device.default_config)
                                                : Err("no default input config");
    if (device.ranges_error) info.ranges = Err(*device.ranges_error);
    else info.ranges = device.ranges;
    out.push_back(std::move(info));
  }
  return out;
}

Result<std::unique_ptr<platform::InputStream>> ScriptedAudioHost::build_input_stream(
    uint64_t key, const platform::StreamConfig& config, platform::SampleFormat format, platform::DataCallback data,
    platform::ErrorCallback error) {
  if (setup_.build_error) return Err(*setup_.build_error);
  if (key >= setup_.devices.size()) return Err("no such device");
  {
    std::lock_guard lock(mutex_);
    built_ = Built{key, config, format};
  }
  return std::unique_ptr<platform::InputStream>(
      std::make_unique<ScriptedStream>(*this, config, format, std::move(data), std::move(error)));
}

void ScriptedAudioHost::add_delivered(uint64_t frames) {
  delivered_.fetch_add(frames);
  // Taking the mutex after raising the count keeps the notification from slipping between a
  // waiter's check and its sleep.
  std::lock_guard lock(mutex_);
  progressed_.notify_all();
}

// Counts frames from all of this host's streams, and returns false if the bound passes first.
bool ScriptedAudioHost::wait_until_delivered(uint64_t frames, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return progressed_.wait_for(lock, bound, [&] { return delivered_.load() >= frames; });
}

std::optional<ScriptedAudioHost::Built> ScriptedAudioHost::last_built() {
  std::lock_guard lock(mutex_);
  return built_;
}

Result<ScriptedAudioSetup> read_audio_scenario(const Json& audio) {
  try {
    ScriptedAudioSetup setup;
    if (auto it = audio.find("defaultInput"); it != audio.end() && !it->is_null()) setup.default_input = it->get<std::string>();
    for (const auto& d : audio.value("devices", Json::array())) {
      ScriptedDevice device;
      if (auto it = d.find("name"); it != d.end() && !it->is_null()) device.name = it->get<std::string>();
      for (const auto& r : d.value("ranges", Json::array())) {
        auto format = format_named(r.value("format", "I16"));
        if (!format) return Err("unknown sample format " + r.value("format", ""));
        device.ranges.push_back({r.at("channels").get<uint16_t>(), r.at("minRate").get<uint32_t>(),
                                 r.at("maxRate").get<uint32_t>(), *format});
      }
      if (!device.ranges.empty()) {
        const auto& first = device.ranges.front();
        // Prefers 48000 Hz where the first range covers it: 8000 to 96000 gives 48000, 8000 to
        // 16000 gives 16000.
        const uint32_t rate = first.min_rate <= 48000 && 48000 <= first.max_rate ? 48000 : first.max_rate;
        device.default_config = platform::InputConfig{first.channels, rate, first.format};
      }
      setup.devices.push_back(std::move(device));
    }
    if (auto signal = audio.find("signal"); signal != audio.end()) {
      setup.frequency_hz = signal->value("frequencyHz", 440.0);
      setup.amplitude = signal->value("amplitude", 0.5);
    }
    setup.real_time = audio.value("realTime", true);
    return setup;
  } catch (const std::exception& error) {
    return Err(std::string("bad audio scenario: ") + error.what());
  }
}

}  // namespace dz::fakes
