/*
 * Checks the choice rules and sample conversion as plain calls, and whole recording starts on a
 * real thread against a scripted audio host. The conversion test reads the finished file back, so
 * it covers the callback, the writer and finalization together. The start failures share one file
 * path, and the size check after them relies on the order of the cases.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "ai_minutes_service/audio_engine.hpp"
#include "support/ai_minutes/test_support.hpp"

namespace dz::ai_minutes {
namespace {

using namespace testing;
using platform::AudioInputInfo;
using platform::SampleFormat;

// Builds inputs whose key equals their position; a missing name becomes a read error, as for a
// device that cannot be queried.
std::vector<AudioInputInfo> named(std::vector<std::optional<std::string>> names) {
  std::vector<AudioInputInfo> out;
  for (size_t i = 0; i < names.size(); ++i) {
    AudioInputInfo info;
    info.key = i;
    if (names[i]) info.name = *names[i];
    else info.name = Err("unreadable");
    out.push_back(std::move(info));
  }
  return out;
}

TEST(AudioEngine, DeviceChoice) {
  const auto plain = named({"Mic", "Webcam", "Headset"});
  struct Case {
    std::optional<std::string> choice;
    size_t expected;
  };
  // The default name sits at index 1, so each rejected choice shows up as 1: trailing blank, minus
  // sign, letters, out of range, empty and overflow.
  const Case by_index[] = {{"2", 2}, {"+2", 2}, {"0", 0}, {"2 ", 1}, {"-1", 1}, {"x", 1}, {"7", 1},
                           {"", 1},  {"99999999999999999999999", 1}, {std::nullopt, 1}};
  for (const auto& c : by_index) EXPECT_EQ(choose_device(c.choice, plain, "Webcam"), c.expected) << c.choice.value_or("none");
  // The default is at index 0 here, so a result of 1 proves that a receiver's name goes before the
  // system default.
  EXPECT_EQ(choose_device(std::nullopt, named({"Mic", "Receiver (Corvo Prime RX)"}), "Mic"), 1u);
  EXPECT_EQ(choose_device(std::nullopt, named({"Mic", "Line In RX"}), "Mic"), 1u);
  EXPECT_EQ(choose_device(std::nullopt, named({"RXmic", "Mic"}), "Mic"), 1u) << "\" rx\" needs its blank";
  EXPECT_EQ(choose_device(std::nullopt, named({"a", "VARNEL box"}), std::nullopt), 1u);
  EXPECT_EQ(choose_device(std::nullopt, named({std::nullopt, "Mic"}), "Mic"), 1u);
  EXPECT_EQ(choose_device(std::nullopt, named({"a", "b"}), "mic"), 0u) << "the default name matches exactly";
}

TEST(AudioEngine, ConfigurationChoice) {
  using C = platform::InputConfig;
  auto config = [](std::vector<platform::InputConfigRange> ranges, uint16_t desired) {
    return choose_config(ranges, desired);
  };
  auto same = [](std::optional<C> got, C want) {
    return got && got->channels == want.channels && got->sample_rate == want.sample_rate && got->format == want.format;
  };
  // The only 4-channel range ends at 44100, so that rate is used although other ranges reach
  // 48000.
  EXPECT_TRUE(same(config({range(2, 44100, 48000), range(4, 16000, 44100), range(6, 48000, 48000)}, 4),
                   C{4, 44100, SampleFormat::I16}));
  // No range has 0 channels, so the third pass applies: the first range stops at 16000 and the
  // 1-channel one is the next that holds 48000.
  EXPECT_TRUE(same(config({range(2, 8000, 16000), range(1, 8000, 48000), range(2, 8000, 96000)}, 0),
                   C{1, 48000, SampleFormat::I16}));
  // Nothing reaches 16 channels, so the widest range is taken. Two have 8, the later one wins, and
  // its top rate of 22050 is used as it cannot do 48000.
  EXPECT_TRUE(same(config({range(8, 8000, 16000, SampleFormat::F32), range(8, 8000, 22050, SampleFormat::U16),
                           range(2, 8000, 16000)},
                          16),
                   C{8, 22050, SampleFormat::U16}));
  EXPECT_TRUE(same(config({range(2, 44100, 96000), range(4, 44100, 96000)}, 4), C{4, 48000, SampleFormat::I16}));
  EXPECT_FALSE(config({}, 2));
}

// Skips a 44-byte header, so it fits the mono file written here but not a 4-channel one, whose
// header takes 68 bytes. A file shorter than 44 bytes would make the size wrap around.
std::vector<int16_t> data_samples(const std::filesystem::path& file) {
  const std::string bytes = read_file(file);
  std::vector<int16_t> out((bytes.size() - 44) / 2);
  std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
  return out;
}

TEST(AudioEngine, SampleConversionLevelAndPeak) {
  DataFolder data;
  const auto file = data.dir() / "c.wav";
  SharedWavWriter writer;
  writer.slot.emplace(*WavWriter::create(file, 1, 48000));
  CaptureStats stats;
  const float floats[] = {1.5f, -1.5f, 0.5f, NAN, -0.25f};
  capture_data_callback(writer, stats, {SampleFormat::F32, floats, 5});
  // 1.5 is clamped to 1.0, which gives 1000; the NaN among the samples does not disturb the peak.
  EXPECT_EQ(stats.peak.load(), 1000u);
  EXPECT_EQ(stats.samples.load(), 5u);
  const uint16_t unsigned_samples[] = {0, 32768, 65535};
  capture_data_callback(writer, stats, {SampleFormat::U16, unsigned_samples, 3});
  const int16_t full_scale[] = {-32768, -32768};
  capture_data_callback(writer, stats, {SampleFormat::I16, full_scale, 2});
  // Both samples are -32768, a level of -1.0 each, so the RMS is 1.0 and is stored as 1000.
  EXPECT_EQ(stats.level.load(), 1000u);
  EXPECT_EQ(stats.peak.load(), 1000u);
  const int16_t quiet[] = {0, 0};
  capture_data_callback(writer, stats, {SampleFormat::I16, quiet, 0});
  EXPECT_EQ(stats.level.load(), 1000u) << "an empty buffer changes nothing";
  EXPECT_EQ(stats.samples.load(), 10u);
  ASSERT_TRUE(finalize_recording_file(writer));
  // The floats are clamped and truncated: -1.5 becomes -32767, 0.5 becomes 16383 and -0.25
  // (-8191.75) becomes -8191. The unsigned and signed samples follow in the order of the calls.
  EXPECT_EQ(data_samples(file), (std::vector<int16_t>{32767, -32767, 16383, 0, -8191, -32768, 0, 32767, -32768, -32768}));
  // After finalization buffers find the slot empty.
  capture_data_callback(writer, stats, {SampleFormat::I16, quiet, 2});
  // With no writer the sum stays 0, so the level falls to 0, yet the two samples are still
  // counted.
  EXPECT_EQ(stats.level.load(), 0u);
  EXPECT_EQ(stats.samples.load(), 12u);
  EXPECT_TRUE(finalize_recording_file(writer));
}

TEST(AudioEngine, InputList) {
  fakes::ScriptedAudioSetup setup = two_inputs();
  // This input has neither a name nor ranges, so the list must make up "Input 2" and take its
  // channel count from the default configuration.
  setup.devices.push_back({std::nullopt, platform::InputConfig{1, 16000, SampleFormat::I16}, {}, "no caps"});
  // A second "Mic" is also marked as default, and its widest range stands in the middle so that
  // neither the first nor the last can pass for the maximum.
  setup.devices.push_back({"Mic", std::nullopt, {range(1, 8000, 8000), range(6, 8000, 8000), range(2, 8000, 8000)}, {}});
  fakes::ScriptedAudioHost host(setup);
  auto list = ai_minutes_list_audio_inputs(host);
  ASSERT_TRUE(list) << list.error();
  Json json = Json::array();
  for (const auto& device : *list) json.push_back(to_json(device));
  EXPECT_EQ(json.dump(),
            R"([{"id":"0","name":"Mic","isDefault":true,"maxInputChannels":2,"defaultChannels":2,"defaultSampleRate":48000},)"
            R"({"id":"1","name":"Line In RX","isDefault":false,"maxInputChannels":4,"defaultChannels":4,"defaultSampleRate":48000},)"
            R"({"id":"2","name":"Input 2","isDefault":false,"maxInputChannels":1,"defaultChannels":1,"defaultSampleRate":16000},)"
            R"({"id":"3","name":"Mic","isDefault":true,"maxInputChannels":6,"defaultChannels":null,"defaultSampleRate":null}])");
  fakes::ScriptedAudioSetup failing;
  failing.list_error = "host gone";
  fakes::ScriptedAudioHost broken(failing);
  EXPECT_EQ(ai_minutes_list_audio_inputs(broken).error(), "read system audio inputs failed: host gone");
  fakes::ScriptedAudioHost empty(fakes::ScriptedAudioSetup{});
  EXPECT_TRUE(ai_minutes_list_audio_inputs(empty)->empty());
}

TEST(AudioEngine, RecordingStartFailures) {
  DataFolder data;
  // Runs the real thread entry and returns the startup error, or "started" when a recording began.
  auto start = [&](fakes::ScriptedAudioSetup setup) {
    auto host = std::make_shared<fakes::ScriptedAudioHost>(std::move(setup));
    auto [tx, rx] = make_oneshot<Result<RecordingStartup>>();
    std::thread thread(recording_thread, host, std::nullopt, 4, data.dir() / "f.wav", std::move(tx),
                       AiMinutesTimings{});
    auto got = rx.recv_for(std::chrono::seconds(5));
    EXPECT_TRUE(got.ok());
    std::string outcome = got.ok() && !*got.value ? got.value->error() : std::string("started");
    if (got.ok() && *got.value) {
      // Dropping the stop sender ends the recording.
      RecordingStartup startup = std::move(**got.value);
      auto stopper = std::move(startup.stop_sender);
    }
    // The join waits for the run to end, so the stop sender has to be gone by now or a started
    // recording would never return.
    thread.join();
    return outcome;
  };
  auto with = [](auto change) {
    fakes::ScriptedAudioSetup setup = two_inputs();
    change(setup);
    return setup;
  };
  EXPECT_EQ(start(fakes::ScriptedAudioSetup{}), "no system audio input device found");
  EXPECT_EQ(start(with([](auto& s) { s.list_error = "busy"; })), "read system audio inputs failed: busy");
  // The faults go into device 1 because its name, "Line In RX", makes it the one chosen when no
  // choice is given.
  EXPECT_EQ(start(with([](auto& s) { s.devices[1].ranges_error = "gone"; })),
            "read input device capabilities failed: gone");
  EXPECT_EQ(start(with([](auto& s) {
              // The choice looks at channels and rate but not at the format, so the I32 range wins
              // over the usable 44100 one and the start fails afterwards.
              s.devices[1].ranges = {range(4, 48000, 48000, SampleFormat::I32), range(4, 44100, 44100)};
            })),
            "unsupported input sample format: I32");
  EXPECT_EQ(start(with([](auto& s) {
              s.devices[1].ranges.clear();
              s.devices[1].default_config.reset();
            })),
            "input device has no usable recording config");
  EXPECT_EQ(start(with([](auto& s) { s.build_error = "no stream"; })), "build recording stream failed: no stream");
  EXPECT_EQ(start(with([](auto& s) { s.start_error = "denied"; })), "start recording failed: denied");
  // The file comes from the start_error case just above, which fails after the file was created;
  // 68 bytes is the header alone for 4 channels.
  EXPECT_EQ(read_file(data.dir() / "f.wav").size(), 68u) << "a file made before the failure keeps a true header";
  EXPECT_EQ(wav_duration_ms(data.dir() / "f.wav"), 0u);
  EXPECT_EQ(start(with([](auto& s) { s.devices[1].ranges.clear(); })), "started") << "the default configuration serves";
}

}  // namespace
}  // namespace dz::ai_minutes
