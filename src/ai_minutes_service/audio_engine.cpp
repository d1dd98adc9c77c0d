/*
 * Lists the audio inputs, picks a device and a configuration, and streams the samples into a WAV
 * file until a stop arrives or a write fails. run_recording drives a whole run: it opens the file,
 * starts the stream, reports startup once, loops over periodic flushes, then finalizes. The
 * stream's callback shares the writer with that thread through a mutex and the counters through
 * atomics. The stream is released before the file is finalized, and a buffer that finds the slot
 * empty is counted but not written.
 */
#include "ai_minutes_service/audio_engine.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <unistd.h>

namespace dz::ai_minutes {
namespace {

using platform::InputConfig;
using platform::InputConfigRange;
using platform::SampleFormat;

constexpr uint32_t kPreferredRate = 48000;

// Changes only A to Z, so the bytes of UTF-8 characters in a device name pass through untouched
// and the result does not depend on the locale.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Takes the whole text or nothing: "2" and "+2" give 2, while "", "+", "-1", "2 " and numbers
// beyond 64 bits give no index. The plus is stripped by hand because from_chars does not accept
// one.
std::optional<size_t> parse_index(const std::string& text) {
  std::string_view digits(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return static_cast<size_t>(value);
}

bool holds_rate(const InputConfigRange& range, uint32_t rate) { return range.min_rate <= rate && rate <= range.max_rate; }

// Rust-style saturating float to u32: NaN and negatives are 0.
uint32_t saturating_u32(double value) {
  if (!(value > 0)) return 0;
  // The bound is tested before the cast because converting a double outside the target's range is
  // undefined behaviour.
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(value);
}

// One sample in two forms: the 16-bit value for the file and the level, scaled to -1..1, for the
// meters.
struct Converted {
  int16_t value;
  double level;
};

// A NaN is written as silence but keeps its NaN level, which turns the buffer's sum into NaN and
// so its stored level into 0. The cast truncates towards zero: 0.5 gives 16383.5 and is stored as
// 16383.
inline Converted convert(float s) {
  if (std::isnan(s)) return {0, s};
  const float clamped = std::clamp(s, -1.0f, 1.0f);
  const float scaled = std::clamp(clamped * 32767.0f, -32768.0f, 32767.0f);
  return {static_cast<int16_t>(scaled), clamped};
}
inline Converted convert(int16_t s) { return {s, s / 32768.0}; }
// Unsigned samples have their silence at 32768, so the shift maps 0 to -32768, 32768 to 0 and
// 65535 to 32767.
inline Converted convert(uint16_t s) {
  const int v = static_cast<int>(s) - 32768;
  return {static_cast<int16_t>(v), v / 32768.0};
}

// The slot must be filled and its mutex held by the caller, since the writer is dereferenced
// without a check. Sum and peak are added to, not reset.
template <class T>
void write_samples(std::optional<WavWriter>& slot, const void* data, size_t n, double& sum, double& peak) {
  const T* samples = static_cast<const T*>(data);
  WavWriter& writer = *slot;
  for (size_t i = 0; i < n; ++i) {
    const Converted c = convert(samples[i]);
    writer.write_sample(c.value);
    sum += c.level * c.level;
    const double magnitude = std::fabs(c.level);
    if (magnitude > peak) peak = magnitude;  // NaN never compares greater
  }
}

// Only logs the error. The recording goes on, because neither the stop channel nor the writer is
// touched here.
void capture_error_callback(const std::string& error) {
  std::fprintf(stderr, "AI minutes audio capture error: %s\n", error.c_str());
}

}  // namespace

Json to_json(const AudioInputDevice& d) {
  Json out = Json::object();
  out["id"] = d.id;
  out["name"] = d.name;
  out["isDefault"] = d.isDefault;
  out["maxInputChannels"] = d.maxInputChannels;
  out["defaultChannels"] = d.defaultChannels ? Json(*d.defaultChannels) : Json(nullptr);
  out["defaultSampleRate"] = d.defaultSampleRate ? Json(*d.defaultSampleRate) : Json(nullptr);
  return out;
}

// Each id is the device's position in the list, which choose_device accepts back as a choice; it
// holds only while the host lists its devices in the same order.
Result<std::vector<AudioInputDevice>> ai_minutes_list_audio_inputs(platform::AudioHost& host) {
  const std::optional<std::string> default_name = host.default_input_name();
  auto devices = host.input_devices();
  if (!devices) return Err("read system audio inputs failed: " + devices.error());
  std::vector<AudioInputDevice> out;
  for (size_t p = 0; p < devices->size(); ++p) {
    const auto& info = (*devices)[p];
    AudioInputDevice entry;
    entry.id = std::to_string(p);
    entry.name = info.name ? *info.name : fmt::format("Input {}", p);
    if (info.default_config) {
      entry.defaultChannels = info.default_config->channels;
      entry.defaultSampleRate = info.default_config->sample_rate;
    }
    uint16_t largest = 0;
    bool any = false;
    if (info.ranges) {
      for (const auto& range : *info.ranges) {
        largest = std::max(largest, range.channels);
        any = true;
      }
    }
    // A device with no readable ranges falls back to the channels of its default configuration, or
    // to 0 without one.
    entry.maxInputChannels = any ? largest : entry.defaultChannels.value_or(0);
    // The comparison is by name, so two inputs that share the default's name are both marked as
    // default.
    entry.isDefault = default_name && *default_name == entry.name;
    out.push_back(std::move(entry));
  }
  return out;
}

// The list must not be empty, because the last resort is index 0; run_recording checks that first.
// An unusable choice is not an error but falls through to the name rules.
size_t choose_device(const std::optional<std::string>& choice, const std::vector<platform::AudioInputInfo>& devices,
                     const std::optional<std::string>& default_name) {
  if (choice) {
    if (auto index = parse_index(*choice); index && *index < devices.size()) return *index;
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    const std::string name = ascii_lower(devices[i].name ? *devices[i].name : std::string());
    if (name.find("varnel") != std::string::npos || name.find("corvo prime") != std::string::npos ||
        name.find(" rx") != std::string::npos) {
      return i;
    }
  }
  if (default_name) {
    for (size_t i = 0; i < devices.size(); ++i) {
      if (devices[i].name && *devices[i].name == *default_name) return i;
    }
  }
  return 0;
}

std::optional<InputConfig> choose_config(const std::vector<InputConfigRange>& ranges, uint16_t desired) {
  const InputConfigRange* chosen = nullptr;
  auto first = [&](auto&& matches) -> const InputConfigRange* {
    for (const auto& range : ranges) {
      if (matches(range)) return &range;
    }
    return nullptr;
  };
  // An exact channel count counts for more than the rate. With 4 channels wanted, a 4-channel
  // range ending at 44100 beats a 6-channel range at 48000, because the second pass runs before
  // the third.
  chosen = first([&](const InputConfigRange& r) { return r.channels == desired && holds_rate(r, kPreferredRate); });
  if (!chosen) chosen = first([&](const InputConfigRange& r) { return r.channels == desired; });
  if (!chosen) chosen = first([&](const InputConfigRange& r) { return r.channels >= desired && holds_rate(r, kPreferredRate); });
  if (!chosen) {
    for (const auto& range : ranges) {
      // The >= lets the last of several equally wide ranges win, unlike the passes above, which
      // take the first match.
      if (!chosen || range.channels >= chosen->channels) chosen = &range;
    }
  }
  if (!chosen) return std::nullopt;
  return InputConfig{chosen->channels, holds_rate(*chosen, kPreferredRate) ? kPreferredRate : chosen->max_rate,
                     chosen->format};
}

// Level and peak are stored in thousandths of full scale and describe the latest buffer only,
// while samples adds up over the run and counts every channel's samples separately.
void capture_data_callback(SharedWavWriter& writer, CaptureStats& stats, const platform::SampleBuffer& buffer) {
  double sum = 0;
  double peak = 0;
  {
    std::lock_guard lock(writer.mutex);
    if (writer.slot) {
      switch (buffer.format) {
        case SampleFormat::F32: write_samples<float>(writer.slot, buffer.data, buffer.samples, sum, peak); break;
        case SampleFormat::I16: write_samples<int16_t>(writer.slot, buffer.data, buffer.samples, sum, peak); break;
        case SampleFormat::U16: write_samples<uint16_t>(writer.slot, buffer.data, buffer.samples, sum, peak); break;
        default: break;
      }
    }
  }
  // Leaving here avoids a division by zero and keeps the previous level and peak.
  if (buffer.samples == 0) return;
  stats.level.store(saturating_u32(std::sqrt(sum / static_cast<double>(buffer.samples)) * 1000.0),
                    std::memory_order_relaxed);
  stats.peak.store(saturating_u32(peak * 1000.0), std::memory_order_relaxed);
  stats.samples.fetch_add(buffer.samples, std::memory_order_relaxed);
}

// Moves the writer out and empties the slot under the lock, so a later buffer finds nothing to
// write to and a second call returns success without a note.
FinalizeResult finalize_recording_file(SharedWavWriter& writer) {
  std::lock_guard lock(writer.mutex);
  if (!writer.slot) return std::optional<std::string>();
  WavWriter taken = std::move(*writer.slot);
  writer.slot.reset();
  std::optional<std::string> note = taken.stop_note();
  // A failed write replaces the stop note, so the system's cause is what gets reported.
  if (const auto& cause = taken.write_error()) note = "录音文件写入失败：" + *cause;
  if (auto done = taken.finalize(); !done) {
    std::string failure = "finalize recording file failed: " + done.error();
    return Err(note ? *note + "；" + failure : failure);
  }
  return note;
}

void run_recording(platform::AudioHost& host, std::optional<std::string> device_choice, uint16_t desired_channels,
                   std::filesystem::path file_path, StartupSender startup, AiMinutesTimings timings) {
  auto stats = std::make_shared<CaptureStats>();
  // Every early return before the startup report goes through here, so the waiting side gets
  // exactly one answer.
  auto fail = [&](std::string text) {
    stats->running.store(false);
    startup.send(Err(std::move(text)));
  };
  auto devices = host.input_devices();
  if (!devices) return fail("read system audio inputs failed: " + devices.error());
  if (devices->empty()) return fail("no system audio input device found");
  const size_t index = choose_device(device_choice, *devices, host.default_input_name());
  const auto& device = (*devices)[index];
  if (!device.ranges) return fail("read input device capabilities failed: " + device.ranges.error());
  std::optional<InputConfig> config = choose_config(*device.ranges, desired_channels);
  // Reached only when the range list is empty, since choose_config finds something in any other
  // list.
  if (!config && device.default_config) config = *device.default_config;
  if (!config) return fail("input device has no usable recording config");

  auto created = WavWriter::create(file_path, config->channels, config->sample_rate, timings.wav_data_limit);
  if (!created) return fail("create WAV file failed: " + created.error());
  auto shared = std::make_shared<SharedWavWriter>();
  // The slot is filled before the stream exists, so the first buffer already has a file. A failure
  // from here on leaves that file on disk.
  shared->slot.emplace(std::move(*created));

  if (config->format != SampleFormat::I16 && config->format != SampleFormat::U16 && config->format != SampleFormat::F32) {
    return fail(fmt::format("unsupported input sample format: {}", platform::sample_format_name(config->format)));
  }
  // The callback holds its own shared pointers, so the writer and counters live as long as the
  // stream keeps it.
  auto stream = host.build_input_stream(
      device.key, platform::StreamConfig{config->channels, config->sample_rate}, config->format,
      [shared, stats](const platform::SampleBuffer& buffer) { capture_data_callback(*shared, *stats, buffer); },
      capture_error_callback);
  if (!stream) return fail("build recording stream failed: " + stream.error());
  if (auto started = (*stream)->start(); !started) return fail("start recording failed: " + started.error());

  auto [stop_sender, stop_receiver] = make_oneshot<StopSignal>();
  auto [finalize_sender, finalize_receiver] = make_oneshot<FinalizeResult>();
  if (!startup.send(RecordingStartup{std::move(stop_sender), std::move(finalize_receiver), config->sample_rate,
                                     config->channels, stats})) {
    // Nobody waits for the report any more ("send recording startup state
    // failed"): the stream stops and the file is closed with its sizes.
    stream->reset();
    stats->running.store(false);
    return;
  }

  // Until the stop: about once a period the buffered audio goes to disk, so a
  // crash loses at most that much. The sync runs outside the writer's lock so
  // that the audio callback never waits for the disk. A write that failed (a
  // full disk, the file-size limit) ends the recording here as a stop would,
  // rather than letting it run on while nothing more is saved.
  for (;;) {
    auto got = stop_receiver.recv_for(timings.flush_period);
    // Both a stop message and a vanished sender end the loop; only a timeout leads to another
    // flush.
    if (got.status != RecvStatus::TimedOut) break;
    int fd = -1;
    bool failed = false;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->slot) {
        shared->slot->flush();
        fd = shared->slot->fd();
        failed = shared->slot->write_error().has_value();
      }
    }
    if (failed) break;
    // The descriptor stays open without the lock because only this thread finalizes the writer,
    // and it does so after the loop.
    if (fd >= 0) (void)::fdatasync(fd);
  }

  // On this path running turns false last, so whoever sees it false knows that the file has been
  // finalized and the result sent.
  stream->reset();
  finalize_sender.send(finalize_recording_file(*shared));
  stats->running.store(false);
}

void recording_thread(std::shared_ptr<platform::AudioHost> host, std::optional<std::string> device_choice,
                      uint16_t desired_channels, std::filesystem::path file_path, StartupSender startup,
                      AiMinutesTimings timings) {
  run_recording(*host, std::move(device_choice), desired_channels, std::move(file_path), std::move(startup),
                timings);
}

}  // namespace dz::ai_minutes
