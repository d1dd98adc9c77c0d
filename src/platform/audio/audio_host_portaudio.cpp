// The audio host on PortAudio, restricted to its ALSA host API (never JACK),
// with ALSA's own error messages silenced. PortAudio is initialised per call
// and held for as long as a stream lives; its calls are serialised by one lock.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <mutex>

#include "platform/audio/audio_host.hpp"

namespace dz::platform {
namespace {

std::mutex& pa_mutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

void silent_alsa_handler(const char*, int, const char*, int, const char*, ...) {}
void silent_jack_handler(const char*) {}

// PortAudio also starts its JACK host API, whose library prints to standard
// error when no JACK server runs. JACK is never used here, so its messages are
// silenced through its own hooks, when the library is loaded at all.
void silence_jack() {
  using SetHandler = void (*)(void (*)(const char*));
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
    if (auto set = reinterpret_cast<SetHandler>(::dlsym(RTLD_DEFAULT, name))) set(silent_jack_handler);
  }
}

std::string pa_error_text(PaError error) {
  if (error == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info && info->errorText && *info->errorText) return fmt::format("{} ({})", Pa_GetErrorText(error), info->errorText);
  }
  return Pa_GetErrorText(error);
}

// One PortAudio initialisation; the library counts them.
class PaSession {
 public:
  PaSession() {
    static std::once_flag silenced;
    std::call_once(silenced, [] {
      snd_lib_error_set_handler(silent_alsa_handler);
      silence_jack();
    });
    error_ = Pa_Initialize();
  }
  ~PaSession() {
    if (error_ == paNoError) Pa_Terminate();
  }
  PaSession(const PaSession&) = delete;
  PaSession& operator=(const PaSession&) = delete;
  PaError error() const { return error_; }

 private:
  PaError error_;
};

PaSampleFormat pa_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return paInt16;
    case SampleFormat::I32: return paInt32;
    case SampleFormat::I8: return paInt8;
    case SampleFormat::U8: return paUInt8;
    case SampleFormat::F32: return paFloat32;
    default: return 0;
  }
}

// Each probe opens the ALSA device, so the list is short: the ends of the
// usual range and the rates a recording asks for.
constexpr std::array<uint32_t, 5> kProbeRates{8000, 16000, 44100, 48000, 96000};
constexpr std::array<SampleFormat, 2> kProbeFormats{SampleFormat::I16, SampleFormat::F32};
constexpr int kProbeChannels = 8;

bool supported(PaDeviceIndex device, int channels, SampleFormat format, double rate) {
  PaStreamParameters input{};
  input.device = device;
  input.channelCount = channels;
  input.sampleFormat = pa_format(format);
  input.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;
  return Pa_IsFormatSupported(&input, nullptr, rate) == paFormatIsSupported;
}

// Supported ranges by probing 1 to 8 channels over the usual rates in the two
// formats a recording takes. Channel counts are taken as contiguous: once a
// count has no supported rate, higher counts of that format are not probed.
std::vector<InputConfigRange> probe_ranges(PaDeviceIndex device, int max_channels) {
  std::vector<InputConfigRange> ranges;
  std::array<bool, kProbeFormats.size()> exhausted{};
  for (int channels = 1; channels <= std::min(max_channels, kProbeChannels); ++channels) {
    for (size_t f = 0; f < kProbeFormats.size(); ++f) {
      if (exhausted[f]) continue;
      std::optional<uint32_t> low, high;
      for (uint32_t rate : kProbeRates) {
        if (!supported(device, channels, kProbeFormats[f], rate)) continue;
        if (!low) low = rate;
        high = rate;
      }
      if (low) ranges.push_back({static_cast<uint16_t>(channels), *low, *high, kProbeFormats[f]});
      else exhausted[f] = true;
    }
  }
  return ranges;
}

PaHostApiIndex alsa_api() { return Pa_HostApiTypeIdToHostApiIndex(paALSA); }

class PortAudioStream final : public InputStream {
 public:
  PortAudioStream(std::unique_ptr<PaSession> session, SampleFormat format, uint16_t channels, DataCallback data,
                  ErrorCallback error)
      : session_(std::move(session)), format_(format), channels_(channels), data_(std::move(data)),
        error_(std::move(error)) {}

  ~PortAudioStream() override {
    std::lock_guard lock(pa_mutex());
    if (stream_) {
      Pa_StopStream(stream_);  // returns once the callback has finished
      Pa_CloseStream(stream_);
    }
    session_.reset();
  }

  Status open(PaDeviceIndex device, uint32_t rate) {
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = channels_;
    input.sampleFormat = pa_format(format_);
    input.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;
    const PaError opened = Pa_OpenStream(&stream_, &input, nullptr, rate, paFramesPerBufferUnspecified, paNoFlag,
                                         &PortAudioStream::callback, this);
    if (opened != paNoError) {
      stream_ = nullptr;
      return Err(pa_error_text(opened));
    }
    return {};
  }

  Status start() override {
    std::lock_guard lock(pa_mutex());
    const PaError started = Pa_StartStream(stream_);
    if (started != paNoError) return Err(pa_error_text(started));
    return {};
  }

 private:
  static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags flags, void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    if ((flags & paInputOverflow) && self->error_) self->error_("input overflow");
    if (input) self->data_(SampleBuffer{self->format_, input, frames * self->channels_});
    return paContinue;
  }

  std::unique_ptr<PaSession> session_;
  SampleFormat format_;
  uint16_t channels_;
  DataCallback data_;
  ErrorCallback error_;
  PaStream* stream_ = nullptr;
};

class PortAudioHost final : public AudioHost {
 public:
  std::optional<std::string> default_input_name() override {
    std::lock_guard lock(pa_mutex());
    PaSession session;
    if (session.error() != paNoError) return std::nullopt;
    const PaHostApiIndex api = alsa_api();
    if (api < 0) return std::nullopt;
    const PaDeviceIndex device = Pa_GetHostApiInfo(api)->defaultInputDevice;
    if (device == paNoDevice) return std::nullopt;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info || !info->name) return std::nullopt;
    return std::string(info->name);
  }

  Result<std::vector<AudioInputInfo>> input_devices() override {
    std::lock_guard lock(pa_mutex());
    PaSession session;
    if (session.error() != paNoError) return Err(pa_error_text(session.error()));
    const PaHostApiIndex api = alsa_api();
    if (api < 0) return Err(pa_error_text(api));
    const PaHostApiInfo* api_info = Pa_GetHostApiInfo(api);
    std::vector<AudioInputInfo> out;
    for (int i = 0; i < api_info->deviceCount; ++i) {
      const PaDeviceIndex device = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
      const PaDeviceInfo* info = device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
      if (!info || info->maxInputChannels <= 0) continue;
      AudioInputInfo entry;
      entry.key = static_cast<uint64_t>(device);
      entry.name = info->name ? Result<std::string>(info->name) : Err("device name unavailable");
      const uint16_t channels = static_cast<uint16_t>(std::min(info->maxInputChannels, 2));
      entry.default_config = InputConfig{channels, static_cast<uint32_t>(info->defaultSampleRate), SampleFormat::I16};
      entry.ranges = probe_ranges(device, info->maxInputChannels);
      out.push_back(std::move(entry));
    }
    return out;
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(uint64_t key, const StreamConfig& config,
                                                          SampleFormat format, DataCallback data,
                                                          ErrorCallback error) override {
    if (pa_format(format) == 0) return Err(fmt::format("sample format {} not supported", sample_format_name(format)));
    std::unique_lock lock(pa_mutex());
    auto session = std::make_unique<PaSession>();
    if (session->error() != paNoError) return Err(pa_error_text(session->error()));
    const auto device = static_cast<PaDeviceIndex>(key);
    if (device < 0 || device >= Pa_GetDeviceCount()) return Err(pa_error_text(paInvalidDevice));
    auto stream = std::make_unique<PortAudioStream>(std::move(session), format, config.channels, std::move(data),
                                                    std::move(error));
    auto opened = stream->open(device, config.sample_rate);
    lock.unlock();  // the stream's destructor takes the lock itself
    if (!opened) return Err(std::move(opened.error()));
    return std::unique_ptr<InputStream>(std::move(stream));
  }
};

}  // namespace

std::shared_ptr<AudioHost> portaudio_host() {
  static std::shared_ptr<AudioHost> host = std::make_shared<PortAudioHost>();
  return host;
}

}  // namespace dz::platform
