// PortAudio through ALSA for real: HOME points at a temporary folder whose
// .asoundrc makes the default device a file device that plays a raw stereo
// 48 kHz file into the capture side.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/audio_host.hpp"

namespace dz::platform {
namespace {

std::string make_home() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dz_audio_XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return pattern;
}

TEST(PortAudioHost, RecordsTheSamplesOfAnAlsaFileDevice) {
#if defined(__SANITIZE_ADDRESS__)
  // ALSA's buffer handling for each probe of a device takes seconds under the
  // address sanitizer, the whole test many minutes.
  GTEST_SKIP() << "too slow under the address sanitizer";
#endif
#if defined(__SANITIZE_THREAD__)
  // Under the thread sanitizer ALSA's probes of the file device are slower
  // still: the test does not finish within its time-out.
  GTEST_SKIP() << "too slow under the thread sanitizer";
#endif
  const std::string home = make_home();
  const std::string raw = home + "/input.raw";
  // Two seconds of a counting pattern, distinct per channel.
  std::vector<int16_t> samples;
  for (int frame = 0; frame < 96000; ++frame) {
    samples.push_back(static_cast<int16_t>(frame % 20000));
    samples.push_back(static_cast<int16_t>(-(frame % 20000)));
  }
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
                                             static_cast<std::streamsize>(samples.size() * 2));
  std::ofstream(home + "/.asoundrc") << "pcm.dztest { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \""
                                     << raw << "\"; format \"raw\" }\n"
                                     << "pcm.!default { type plug; slave.pcm \"dztest\" }\n";
  ::setenv("HOME", home.c_str(), 1);

  auto host = portaudio_host();
  auto devices = host->input_devices();
  ASSERT_TRUE(devices) << devices.error();
  const AudioInputInfo* chosen = nullptr;
  for (const auto& device : *devices) {
    if (device.name && *device.name == "default") chosen = &device;
  }
  ASSERT_NE(chosen, nullptr) << "the default device is listed as an input";
  ASSERT_TRUE(chosen->ranges);
  bool stereo_48k = false;
  for (const auto& range : *chosen->ranges) {
    if (range.channels == 2 && range.format == SampleFormat::I16 && range.min_rate <= 48000 && range.max_rate >= 48000)
      stereo_48k = true;
  }
  EXPECT_TRUE(stereo_48k);

  std::mutex mutex;
  std::condition_variable enough;
  std::vector<int16_t> got;
  auto stream = host->build_input_stream(
      chosen->key, StreamConfig{2, 48000}, SampleFormat::I16,
      [&](const SampleBuffer& buffer) {
        std::lock_guard lock(mutex);
        const auto* data = static_cast<const int16_t*>(buffer.data);
        got.insert(got.end(), data, data + buffer.samples);
        enough.notify_all();
      },
      [](const std::string&) {});
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(enough.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= 9600; }));
  }
  stream->reset();
  std::lock_guard lock(mutex);
  ASSERT_GE(got.size(), 9600u);
  for (size_t i = 0; i < 9600; ++i) ASSERT_EQ(got[i], samples[i]) << "sample " << i;
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace dz::platform
