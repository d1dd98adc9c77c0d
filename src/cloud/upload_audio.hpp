#pragma once
// Which file an upload sends: a WAV with two or more channels or above
// 16000 Hz becomes a mono 16-bit copy at most 16000 Hz, "upload_16k_mono.wav"
// in the session's folder; every other file goes unchanged. The preparation
// never fails: a failed conversion sends the original and says why.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_minutes_service/minutes_records.hpp"
#include "ai_minutes_service/wav_file.hpp"
#include "common/result.hpp"

namespace dz::cloud {

inline constexpr std::string_view kUploadCopyName = "upload_16k_mono.wav";
inline constexpr uint32_t kUploadRate = 16000;
inline constexpr size_t kResampleBlock = 16384;

struct UploadAudio {
  std::filesystem::path path;
  std::optional<uint32_t> sampleRate;
  std::optional<uint16_t> channels;
  std::optional<std::string> fallbackReason;
};

enum class ResampleMode { Copy, GroupAverage, Linear };

// What a conversion carries from one block to the next.
struct ConversionState {
  ResampleMode mode = ResampleMode::Copy;
  uint32_t group = 1;  // group average: frames per output value
  float sum = 0.0f;
  uint32_t count = 0;
  double step = 1.0;      // linear: source frames per output frame
  double position = 0.0;  // counted from the carried value, when there is one
  float carried = 0.0f;
  bool has_carried = false;
  std::vector<float> out;  // the resulting values of one block (room for a block)
};

// The state for a source rate (0 taken as 1).
ConversionState conversion_state(uint32_t source_rate);

// Resamples the block by the state's mode, writes each value as a 16-bit
// sample and empties the block. The error is the writer's description.
Status resample_to_16k(std::vector<float>& block, ConversionState& state, ai_minutes::WavWriter& writer);

// A value limited to ±1, times 32767, truncated; not a number gives 0.
int16_t to_pcm16(float value);

UploadAudio prepare_upload_audio(const ai_minutes::AiMinutesSession& session, const std::filesystem::path& audio_path);

}  // namespace dz::cloud
