/*
 * Runs the upload preparation on small WAV files built in memory and reads the resulting copy back
 * sample by sample. The fixture writes each source into the session's folder, where the copy also
 * appears, and a later preparation replaces the copy of an earlier one. Expected values are worked
 * out by hand from the mixing, resampling and truncation rules. The last test goes straight to
 * WavSampleReader and checks the integers it delivers.
 */
#include "cloud/upload_audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/ai_minutes/test_support.hpp"
#include "support/cloud/wav_fixture.hpp"
#include "cloud/wav_samples.hpp"

namespace dz::cloud {
namespace {

namespace fs = std::filesystem;
using ai_minutes::testing::DataFolder;
using ai_minutes::testing::read_file;
using ai_minutes::testing::stored_session;
using ai_minutes::testing::write_file;
using testing::copy_samples;
using testing::float_data;
using testing::pcm16_data;
using testing::wav_bytes;

// Gives each test a stored session and a data folder. A test calls prepare first and converted
// afterwards, since the latter reads the copy that prepare left behind.
class UploadAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = stored_session("s1", "imported", "1");
    session.sampleRate = 44100;  // what the session says, not the file
  }
  UploadAudio prepare(const std::string& name, const std::string& bytes) {
    const fs::path path = ai_minutes::session_dir(session.id) / name;
    write_file(path, bytes);
    return prepare_upload_audio(session, path);
  }
  std::vector<int16_t> converted() { return copy_samples(read_file(copy_path())); }
  fs::path copy_path() { return ai_minutes::session_dir(session.id) / "upload_16k_mono.wav"; }

  DataFolder data;
  ai_minutes::AiMinutesSession session;
};

TEST_F(UploadAudioTest, FilesSentUnchanged) {
  const std::string mono16k = wav_bytes(1, 1, 16000, 16, pcm16_data({1, 2, 3}));
  // The first two are already mono and at most 16000 Hz. "c.wave" and "noextension" hold stereo at
  // 48000 Hz and would be converted if their names ended in ".wav".
  const std::pair<std::string, std::string> cases[] = {
      {"a.wav", mono16k},
      {"b.wav", wav_bytes(1, 1, 8000, 16, pcm16_data({1}))},
      {"c.wave", wav_bytes(1, 2, 48000, 16, pcm16_data({1, 2}))},
      {"d.mp3", "ID3"},
      {"noextension", wav_bytes(1, 2, 48000, 16, pcm16_data({1, 2}))},
  };
  for (const auto& [name, bytes] : cases) {
    auto audio = prepare(name, bytes);
    EXPECT_EQ(audio.path.filename(), name);
    // An unchanged file is described by the session's values, even where its own header says
    // otherwise.
    EXPECT_EQ(audio.sampleRate, std::optional<uint32_t>(44100));
    EXPECT_EQ(audio.channels, std::nullopt);
    EXPECT_FALSE(audio.fallbackReason);
  }
  EXPECT_FALSE(fs::exists(copy_path()));
}

TEST_F(UploadAudioTest, BrokenHeaderFallsBack) {
  auto audio = prepare("broken.wav", "RIFF....WAVEjunk");
  EXPECT_EQ(audio.path.filename(), "broken.wav");
  ASSERT_TRUE(audio.fallbackReason);
  EXPECT_TRUE(audio.fallbackReason->starts_with("读取 WAV 失败:")) << *audio.fallbackReason;
  EXPECT_EQ(audio.sampleRate, std::optional<uint32_t>(44100));
}

TEST_F(UploadAudioTest, StereoCopyModeMeansAndFullScale) {
  // Equal channels: -32768 becomes -1.0 and is written as -32767; +32767 is
  // 32767/32768 and truncates to 32766.
  auto audio = prepare("x.WAV", wav_bytes(1, 2, 16000, 16, pcm16_data({-32768, -32768, 32767, 32767, 100, 300, 0, 1})));
  EXPECT_EQ(audio.path, copy_path());
  EXPECT_EQ(audio.sampleRate, std::optional<uint32_t>(16000));
  EXPECT_EQ(audio.channels, std::optional<uint16_t>(1));
  EXPECT_FALSE(audio.fallbackReason);
  // The third frame averages 200, and 200 / 32768 × 32767 is just under 200, so it truncates to
  // 199. The fourth averages 0.5 and becomes 0.
  EXPECT_EQ(converted(), (std::vector<int16_t>{-32767, 32766, 199, 0}));
  const std::string file = read_file(copy_path());
  // A 44-byte header and four samples of two bytes.
  EXPECT_EQ(file.size(), 44u + 8);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(file.substr(36, 4), "data");
}

TEST_F(UploadAudioTest, StereoAt8kStaysAt8k) {
  auto audio = prepare("x.wav", wav_bytes(1, 2, 8000, 16, pcm16_data({1000, 3000})));
  EXPECT_EQ(audio.sampleRate, std::optional<uint32_t>(8000));
  EXPECT_EQ(audio.channels, std::optional<uint16_t>(1));
  const std::string file = read_file(copy_path());
  // Bytes 24 to 27 of the header hold the sample rate, low byte first; 8000 fits in the first two.
  EXPECT_EQ(static_cast<uint8_t>(file[24]) | (static_cast<uint8_t>(file[25]) << 8), 8000);
}

TEST_F(UploadAudioTest, FourChannelsAt48kAverageTwelveSamplesAndDropLeftovers) {
  std::vector<int16_t> samples;
  // 5 whole groups of 3 frames, 2 leftover frames, then half a frame.
  for (int frame = 0; frame < 17; ++frame) {
    for (int ch = 0; ch < 4; ++ch) samples.push_back(static_cast<int16_t>(frame * 400 + ch * 100));
  }
  samples.push_back(30000);
  samples.push_back(30000);
  auto audio = prepare("rx.wav", wav_bytes(1, 4, 48000, 16, pcm16_data(samples)));
  EXPECT_EQ(audio.sampleRate, std::optional<uint32_t>(16000));
  const auto out = converted();
  ASSERT_EQ(out.size(), 5u);
  for (int g = 0; g < 5; ++g) {
    // Mean of frames 3g..3g+2 over 4 channels: 400 × (3g + 1) + 150.
    const float mean = (400.0f * (3 * g + 1) + 150.0f) / 32768.0f;
    // For the first group the mean is 550, which scales to about 549.98 and is written as 549.
    EXPECT_EQ(out[g], static_cast<int16_t>(std::trunc(mean * 32767.0f))) << g;
  }
}

TEST_F(UploadAudioTest, LinearInterpolationAcrossBlocks) {
  // A ramp of 40000 frames at 16001 Hz: outputs lie at k × 1.0000625 while a
  // right neighbour exists, the block boundaries included.
  std::vector<int16_t> samples;
  for (int j = 0; j < 40000; ++j) samples.push_back(static_cast<int16_t>(j - 20000));
  // The file is mono, so its rate alone, 1 Hz above the limit, causes the conversion.
  prepare("ramp.wav", wav_bytes(1, 1, 16001, 16, pcm16_data(samples)));
  const auto out = converted();
  // An output needs k × 1.0000625 to lie below 39999, the index of the last frame. The largest
  // such k is 39996, which makes 39997 values.
  ASSERT_EQ(out.size(), 39997u);
  // Blocks hold 16384 values, so these indexes sit at the start, around the block boundaries and
  // at the very end. A lost carried value or a wrong position would show there.
  for (size_t k : {size_t{0}, size_t{1}, size_t{16383}, size_t{16384}, size_t{16385}, size_t{32768}, out.size() - 1}) {
    const double position = static_cast<double>(k) * 1.0000625;
    const double want = (position - 20000.0) / 32768.0 * 32767.0;
    // Truncation alone can take off almost 1; the rest leaves room for float rounding.
    EXPECT_NEAR(out[k], want, 1.01) << k;
  }
}

TEST_F(UploadAudioTest, FloatSamplesClipAndNotANumberIsSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The frames average 2.0, -2.25, 0.5 and NaN: the first two are limited to ±1, and one NaN
  // channel is enough to silence its frame.
  prepare("f.wav", wav_bytes(3, 2, 16000, 32, float_data({2.0f, 2.0f, -3.0f, -1.5f, 0.5f, 0.5f, nan, 0.0f})));
  EXPECT_EQ(converted(), (std::vector<int16_t>{32767, -32767, 16383, 0}));
  prepare("g.wav", wav_bytes(3, 2, 16000, 32, float_data({0.25f, 0.25f}), true));
  // 0.25 × 32767 is 8191.75, truncated.
  EXPECT_EQ(converted(), (std::vector<int16_t>{8191}));
}

TEST_F(UploadAudioTest, ConvertingTwiceGivesTheSameBytes) {
  std::vector<int16_t> samples;
  // The formula gives the same samples in each run, within -30000 to 29999, so they fit 16 bits.
  for (int j = 0; j < 50000; ++j) samples.push_back(static_cast<int16_t>((j * 7919) % 60000 - 30000));
  // 44100 Hz takes the interpolating path, and 25000 frames fill more than one block, so the
  // carried state is part of what must repeat.
  const std::string source = wav_bytes(1, 2, 44100, 16, pcm16_data(samples));
  prepare("a.wav", source);
  const std::string first = read_file(copy_path());
  prepare("a.wav", source);
  EXPECT_EQ(read_file(copy_path()), first);
  // Rules out two equal copies that hold nothing but a header.
  EXPECT_GT(first.size(), 44u);
}

TEST_F(UploadAudioTest, CopyIsANewFileEvenWhereALinkStood) {
  const fs::path outside = data.dir() / "outside.bin";
  write_file(outside, "keep");
  // The copy's name now leads to a file outside the session's folder. Writing through the link
  // would overwrite "keep"; the conversion removes the link itself before it creates the copy.
  fs::create_symlink(outside, copy_path());
  prepare("a.wav", wav_bytes(1, 2, 16000, 16, pcm16_data({10, 10})));
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_FALSE(fs::is_symlink(copy_path()));
}

TEST(WavSamples, IntegerWidths) {
  DataFolder data;
  struct Case {
    uint16_t bits;
    std::string data;
    std::vector<int32_t> want;
  };
  // 8-bit samples are unsigned with 0x80 as zero, the wider ones signed and low byte first; the
  // 24-bit pair shows the sign being extended. The explicit lengths keep the zero bytes, which
  // would otherwise end the string.
  const Case cases[] = {
      {8, std::string("\x00\x80\xFF", 3), {-128, 0, 127}},
      {16, pcm16_data({-32768, 32767}), {-32768, 32767}},
      {24, std::string("\x00\x00\x80\xFF\xFF\x7F", 6), {-8388608, 8388607}},
      {32, std::string("\x00\x00\x00\x80", 4), {std::numeric_limits<int32_t>::min()}},
  };
  for (const auto& c : cases) {
    const fs::path path = data.dir() / "w.wav";
    write_file(path, wav_bytes(1, 1, 8000, c.bits, c.data));
    auto reader = WavSampleReader::open(path);
    ASSERT_TRUE(reader) << reader.error();
    // Has more room than any case needs, so the count returned by read decides how much is
    // compared.
    std::vector<int32_t> got(8);
    auto n = reader->read(std::span<int32_t>(got));
    ASSERT_TRUE(n);
    got.resize(*n);
    EXPECT_EQ(got, c.want) << c.bits;
  }
  // A folder and a missing file both fail at open, before anything is read.
  EXPECT_FALSE(WavSampleReader::open(data.dir()));
  EXPECT_FALSE(WavSampleReader::open(data.dir() / "missing.wav"));
}

}  // namespace
}  // namespace dz::cloud
