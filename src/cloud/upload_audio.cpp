/*
 * Chooses the file an upload sends and, where needed, writes the smaller mono copy.
 * prepare_upload_audio opens the WAV and calls convert, which mixes each frame to one float,
 * collects blocks of kResampleBlock values and passes them to resample_to_16k for writing.
 * ConversionState carries whatever a block leaves unfinished, so one state must serve one file
 * from start to end. A failure on the way turns into the original file with a reason.
 */
#include "cloud/upload_audio.hpp"

#include <cmath>
#include <unistd.h>

#include "ai_minutes_service/session_files.hpp"
#include "ai_minutes_service/session_store.hpp"
#include "cloud/wav_samples.hpp"

namespace dz::cloud {
namespace fs = std::filesystem;
namespace {

UploadAudio unchanged(const ai_minutes::AiMinutesSession& session, const fs::path& path,
                      std::optional<std::string> reason = std::nullopt) {
  return UploadAudio{path, session.sampleRate, session.channels, std::move(reason)};
}

// Reads every frame, mixes it to one value and resamples full blocks. The
// reader gives integers or floats; `scale` turns integers to full scale ±1.
template <class Sample>
Status convert_samples(WavSampleReader& reader, uint32_t width, float scale, ConversionState& state,
                       ai_minutes::WavWriter& writer) {
  std::vector<Sample> samples(size_t{4096} * width);
  std::vector<float> block;
  block.reserve(kResampleBlock);
  const float divisor = static_cast<float>(width);
  // The sum and the position in the frame live outside the read loop, so a frame split between two
  // reads is still mixed whole.
  float sum = 0.0f;
  uint32_t in_frame = 0;
  for (;;) {
    auto got = reader.read(std::span<Sample>(samples));
    if (!got) return Err("读取 WAV 采样失败:" + got.error());
    if (*got == 0) break;
    for (size_t i = 0; i < *got; ++i) {
      if constexpr (std::is_same_v<Sample, float>) sum += samples[i];
      else sum += static_cast<float>(samples[i]) / scale;
      if (++in_frame < width) continue;
      block.push_back(sum / divisor);
      sum = 0.0f;
      in_frame = 0;
      // resample_to_16k empties the block, so collecting starts again from zero.
      if (block.size() == kResampleBlock) {
        if (auto written = resample_to_16k(block, state, writer); !written) {
          return Err("写入压缩音频失败:" + written.error());
        }
      }
    }
  }
  // A frame begun but not complete is dropped.
  if (auto written = resample_to_16k(block, state, writer); !written) return Err("写入压缩音频失败:" + written.error());
  return {};
}

Status convert(WavSampleReader& reader, const fs::path& copy, uint32_t& target_rate) {
  const auto& header = reader.header();
  const uint32_t width = header.channels == 0 ? 1 : header.channels;
  const uint32_t source_rate = header.sample_rate == 0 ? 1 : header.sample_rate;
  // The rate is only ever lowered: 8000 stays 8000, 44100 becomes 16000. It must be known before
  // the writer is created with it.
  target_rate = std::min(source_rate, kUploadRate);
  ConversionState state = conversion_state(source_rate);

  // A link or anything else left under the copy's name goes first, so that
  // the copy is always a new file of its own.
  ::unlink(copy.c_str());
  auto writer = ai_minutes::WavWriter::create(copy, 1, target_rate);
  if (!writer) return Err("创建压缩音频失败:" + writer.error());

  Status converted;
  if (reader.is_float()) {
    converted = convert_samples<float>(reader, width, 1.0f, state, *writer);
  } else {
    const int bits = header.bits_per_sample;
    // For 16 bits the scale is 2^15 = 32768, so -32768 becomes exactly -1.0. Below 2 bits the
    // values are taken as they are.
    const float scale = bits < 2 ? 1.0f : std::ldexp(1.0f, bits - 1);
    converted = convert_samples<int32_t>(reader, width, scale, state, *writer);
  }
  if (!converted) {
    (void)writer->finalize();
    // The first error is the one reported; the result of closing the file is ignored.
    return converted;
  }
  if (const auto& note = writer->stop_note()) {
    (void)writer->finalize();
    return Err("写入压缩音频失败:" + *note);
  }
  if (auto finished = writer->finalize(); !finished) return Err("写入压缩音频失败:" + finished.error());
  return {};
}

}  // namespace

// 48000 Hz gives groups of 3 frames. 44100 Hz is no multiple of 16000, so it is interpolated with
// a step of 2.75625 source frames.
ConversionState conversion_state(uint32_t source_rate) {
  if (source_rate == 0) source_rate = 1;
  ConversionState state;
  state.out.reserve(kResampleBlock);
  if (source_rate <= kUploadRate) {
    state.mode = ResampleMode::Copy;
  } else if (source_rate % kUploadRate == 0) {
    state.mode = ResampleMode::GroupAverage;
    state.group = source_rate / kUploadRate;
  } else {
    state.mode = ResampleMode::Linear;
    state.step = static_cast<double>(source_rate) / static_cast<double>(kUploadRate);
  }
  return state;
}

int16_t to_pcm16(float value) {
  // Has to come first: NaN fails both comparisons below and would reach the integer cast, which is
  // undefined for it.
  if (std::isnan(value)) return 0;
  const float limited = value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value);
  // 0.5 gives 16383. The lowest result is -32767, so -32768 never appears.
  return static_cast<int16_t>(std::trunc(limited * 32767.0f));
}

Status resample_to_16k(std::vector<float>& block, ConversionState& state, ai_minutes::WavWriter& writer) {
  if (block.empty()) return {};
  auto& out = state.out;
  out.clear();
  switch (state.mode) {
    case ResampleMode::Copy:
      out.assign(block.begin(), block.end());
      break;
    case ResampleMode::GroupAverage:
      // Groups run across blocks: 16384 values in groups of 3 give 5461 results and leave one
      // value in the sum for the next block. A group still open at the end of the file is not
      // written.
      for (float v : block) {
        state.sum += v;
        if (++state.count == state.group) {
          out.push_back(state.sum / static_cast<float>(state.group));
          state.sum = 0.0f;
          state.count = 0;
        }
      }
      break;
    case ResampleMode::Linear: {
      // The last value of the block before stands at index 0, so values between two blocks can be
      // interpolated as well.
      const size_t k = state.has_carried ? 1 : 0;
      const size_t m = k + block.size();
      auto x = [&](size_t j) { return k == 1 ? (j == 0 ? state.carried : block[j - 1]) : block[j]; };
      for (;;) {
        const double whole = std::floor(state.position);
        const size_t i = static_cast<size_t>(whole);
        // Both neighbours are needed; a position without a right one waits for the next block.
        if (!(i + 1 < m)) break;
        const float f = static_cast<float>(state.position - whole);
        out.push_back(x(i + 1) * f + (1.0f - f) * x(i));
        state.position += state.step;
      }
      state.carried = block.back();
      state.has_carried = true;
      // Moves the position to the next block's indexes, where the carried value is 0. With a first
      // block of 4 values and a step of 2.75625, the loop stops at 5.5125 and goes on from 2.5125.
      // The loop ends only at or past the last value, so the position never turns negative.
      state.position -= static_cast<double>(m - 1);
      break;
    }
  }
  for (float v : out) writer.write_sample(to_pcm16(v));
  block.clear();
  if (const auto& note = writer.stop_note()) return Err(*note);
  return {};
}

UploadAudio prepare_upload_audio(const ai_minutes::AiMinutesSession& session, const fs::path& audio_path) {
  const std::string extension = audio_path.extension().string();
  // The extension includes its dot, so just three-letter ones pass and ".wave" is sent unchanged.
  if (extension.size() != 4 || !ai_minutes::is_wav_extension(std::string_view(extension).substr(1))) {
    return unchanged(session, audio_path);
  }
  auto reader = WavSampleReader::open(audio_path);
  if (!reader) return unchanged(session, audio_path, "读取 WAV 失败:" + reader.error());
  const auto& header = reader->header();
  if (header.channels < 2 && header.sample_rate <= kUploadRate) return unchanged(session, audio_path);

  const fs::path copy = ai_minutes::session_dir(session.id) / std::string(kUploadCopyName);
  uint32_t target_rate = kUploadRate;
  if (auto converted = convert(*reader, copy, target_rate); !converted) {
    return unchanged(session, audio_path, std::move(converted.error()));
  }
  // Reports the format of the copy and not what the session recorded.
  return UploadAudio{copy, target_rate, uint16_t{1}, std::nullopt};
}

}  // namespace dz::cloud
