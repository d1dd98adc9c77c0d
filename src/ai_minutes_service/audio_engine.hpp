#pragma once
// The audio half of a live recording: the input list for the page, and one
// recording run on its own thread (device and configuration choice, the WAV
// file, the data callback with its live counters, start-up report, stop and
// finalization).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai_minutes_service/ai_minutes_timings.hpp"
#include "ai_minutes_service/wav_file.hpp"
#include "common/channel.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/audio/audio_host.hpp"

namespace dz::ai_minutes {

struct AudioInputDevice {
  std::string id;
  std::string name;
  bool isDefault = false;
  uint16_t maxInputChannels = 0;
  std::optional<uint16_t> defaultChannels;
  std::optional<uint32_t> defaultSampleRate;
};

Json to_json(const AudioInputDevice& device);

Result<std::vector<AudioInputDevice>> ai_minutes_list_audio_inputs(platform::AudioHost& host);

// The live counters of one recording.
struct CaptureStats {
  std::atomic<uint64_t> samples{0};
  std::atomic<uint32_t> level{0};
  std::atomic<uint32_t> peak{0};
  std::atomic<bool> running{true};
};

// The open recording file behind one lock; empty once finalized.
struct SharedWavWriter {
  std::mutex mutex;
  std::optional<WavWriter> slot;
};

struct StopSignal {};
// Success carries why later audio was not saved, when appending stopped
// early: "录音文件写入失败：{}" with the system's text of the failed write, or
// the size limit's note. A failed finalization is "finalize recording file
// failed: {}", after that reason and "；" when there is one (a disk that
// took no more audio may not take the header either).
using FinalizeResult = Result<std::optional<std::string>>;

struct RecordingStartup {
  OneShotSender<StopSignal> stop_sender;
  OneShotReceiver<FinalizeResult> finalize_receiver;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  std::shared_ptr<CaptureStats> stats;
};

using StartupSender = OneShotSender<Result<RecordingStartup>>;

// The device rule: an index given as decimal text, else a receiver's name,
// else the system default by name, else the first device.
size_t choose_device(const std::optional<std::string>& choice, const std::vector<platform::AudioInputInfo>& devices,
                     const std::optional<std::string>& default_name);

// The configuration rule over the device's ranges; nothing when there are none.
std::optional<platform::InputConfig> choose_config(const std::vector<platform::InputConfigRange>& ranges,
                                                   uint16_t desired_channels);

// Converts and writes one buffer, then updates level, peak and samples.
void capture_data_callback(SharedWavWriter& writer, CaptureStats& stats, const platform::SampleBuffer& buffer);

FinalizeResult finalize_recording_file(SharedWavWriter& writer);

// Runs one recording to its end; reports once on `startup` and, after a start,
// once on the finalize channel. The recording ends at a stop message, when
// every stop sender is gone, or by itself within a flush period of a failed
// write to its file.
void run_recording(platform::AudioHost& host, std::optional<std::string> device_choice, uint16_t desired_channels,
                   std::filesystem::path file_path, StartupSender startup, AiMinutesTimings timings);

// The recording thread's entry; owns the host for as long as it runs.
void recording_thread(std::shared_ptr<platform::AudioHost> host, std::optional<std::string> device_choice,
                      uint16_t desired_channels, std::filesystem::path file_path, StartupSender startup,
                      AiMinutesTimings timings);

}  // namespace dz::ai_minutes
