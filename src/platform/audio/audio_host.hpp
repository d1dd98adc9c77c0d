#pragma once
// Audio inputs: the system's input devices in order, the default input's
// name, each input's default configuration and supported ranges, and input
// streams that deliver interleaved samples to a data callback on the audio
// library's own thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace dz::platform {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", ...
std::string_view sample_format_name(SampleFormat format);

struct InputConfigRange {
  uint16_t channels = 0;
  uint32_t min_rate = 0;
  uint32_t max_rate = 0;
  SampleFormat format = SampleFormat::I16;
};

struct InputConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::I16;
};

// One input device as the host lists it. `key` names it to build_input_stream.
struct AudioInputInfo {
  uint64_t key = 0;
  Result<std::string> name;
  Result<InputConfig> default_config;
  Result<std::vector<InputConfigRange>> ranges;
};

// One delivered buffer: `samples` interleaved values of the stream's format.
struct SampleBuffer {
  SampleFormat format;
  const void* data;
  size_t samples;
};

struct StreamConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
};

using DataCallback = std::function<void(const SampleBuffer&)>;
using ErrorCallback = std::function<void(const std::string&)>;

// A built input stream. Destroying it stops and releases it: no callback runs
// after the destructor returns.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status start() = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The default input device's name; nothing when there is none or its name
  // cannot be read.
  virtual std::optional<std::string> default_input_name() = 0;
  // The devices that support input, in the host's order.
  virtual Result<std::vector<AudioInputInfo>> input_devices() = 0;
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(uint64_t key, const StreamConfig& config,
                                                                  SampleFormat format, DataCallback data,
                                                                  ErrorCallback error) = 0;
};

// Installs the audio host for the whole process before its first use; fails
// (and changes nothing) once a host has been handed out.
Status set_audio_host(std::shared_ptr<AudioHost> host);

// The installed host, or PortAudio's; the first call fixes the choice.
std::shared_ptr<AudioHost> audio_host();

// The real host: PortAudio on ALSA.
std::shared_ptr<AudioHost> portaudio_host();

}  // namespace dz::platform
