/*
 * Builds WAV headers and recordings, runs them through the parser, the writer and the repair, and
 * compares raw bytes at fixed offsets. In the 44-byte form the RIFF size sits at offset 4 and the
 * data size at 40; in the 68-byte form the data size moves to 64. The parser is fed byte spans
 * directly, while writer and repair work on real files that are read back whole.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/ai_minutes/test_support.hpp"
#include "ai_minutes_service/wav_file.hpp"

namespace dz::ai_minutes {
namespace {

using namespace testing;

// Copies the bytes instead of casting the pointer, since a field may lie at an unaligned offset.
// The value comes out in the host's byte order, so it matches WAV's little-endian fields on a
// little-endian machine. The caller makes sure that four bytes exist at the offset.
uint32_t u32_at(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}
uint16_t u16_at(const std::string& bytes, size_t offset) {
  uint16_t v = 0;
  std::memcpy(&v, bytes.data() + offset, 2);
  return v;
}

TEST(WavFile, HeaderForms) {
  const std::string stereo = pcm16_header(2, 48000, 0);
  ASSERT_EQ(stereo.size(), 44u);
  EXPECT_EQ(stereo.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(stereo, 4), 0u);
  EXPECT_EQ(stereo.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(stereo, 16), 16u);
  EXPECT_EQ(u16_at(stereo, 20), 1);
  EXPECT_EQ(u16_at(stereo, 22), 2);
  EXPECT_EQ(u32_at(stereo, 24), 48000u);
  // Bytes per second: 48000 frames × 2 channels × 2 bytes.
  EXPECT_EQ(u32_at(stereo, 28), 192000u);
  EXPECT_EQ(u16_at(stereo, 32), 4);
  EXPECT_EQ(u16_at(stereo, 34), 16);
  EXPECT_EQ(stereo.substr(36, 4), "data");

  const std::string quad = pcm16_header(4, 48000, 0);
  ASSERT_EQ(quad.size(), 68u);
  // The extensible format chunk has 40 bytes, 24 more than the plain one, which is why the header
  // grows from 44 to 68.
  EXPECT_EQ(u32_at(quad, 16), 40u);
  EXPECT_EQ(u16_at(quad, 20), 0xFFFE);
  EXPECT_EQ(u16_at(quad, 32), 8);
  EXPECT_EQ(u16_at(quad, 36), 22);
  EXPECT_EQ(u16_at(quad, 38), 16);
  // One mask bit per channel from the lowest up: four channels give 0x0F, and the 18-bit ceiling
  // gives 0x3FFFF.
  EXPECT_EQ(u32_at(quad, 40), 0x0Fu);
  EXPECT_EQ(u16_at(quad, 44), 1) << "sub-format PCM";
  EXPECT_EQ(quad.substr(60, 4), "data");
  EXPECT_EQ(u32_at(pcm16_header(20, 8000, 0), 40), 0x3FFFFu) << "the mask stops at 18 channels";

  auto parsed = parse_wav_header(std::span(reinterpret_cast<const uint8_t*>(quad.data()), quad.size()));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->data_offset, 68u);
  EXPECT_EQ(parsed->channels, 4);
}

TEST(WavFile, WriterFinalizesSizesAndStopsAtItsLimit) {
  DataFolder data;
  const auto path = data.dir() / "w.wav";
  {
    auto writer = WavWriter::create(path, 2, 48000);
    ASSERT_TRUE(writer) << writer.error();
    // The cast wraps for values past 32767, but sample 1000 keeps its own value and is looked up
    // in the finished file below.
    for (int i = 0; i < 96000 * 2; ++i) writer->write_sample(static_cast<int16_t>(i));
    // 384000 data bytes fill 46 buffers of 8192 (376832 bytes); the last 7168 stay in memory until
    // finalize().
    EXPECT_EQ(read_file(path).size(), 44u + 96000 * 4 - (96000 * 4) % 8192) << "full buffers reach the file";
    EXPECT_EQ(u32_at(read_file(path), 40), 0u) << "sizes stay zero until finalization";
    ASSERT_TRUE(writer->finalize());
    EXPECT_FALSE(writer->stop_note());
  }
  const std::string bytes = read_file(path);
  EXPECT_EQ(bytes.size(), 44u + 384000);
  // The RIFF size leaves out its own first 8 bytes, so a 44-byte header contributes 36.
  EXPECT_EQ(u32_at(bytes, 4), 36u + 384000);
  EXPECT_EQ(u32_at(bytes, 40), 384000u);
  EXPECT_EQ(u16_at(bytes, 44 + 2 * 1000), 1000);
  EXPECT_EQ(wav_duration_ms(path), 2000u);

  // A limit that is no whole number of frames is rounded down to one.
  auto limited = WavWriter::create(path, 2, 48000, 10);
  ASSERT_TRUE(limited);
  // The limit of 10 becomes 8, two stereo frames. Four samples fit, the fifth sets the stop note,
  // and the remaining calls do nothing.
  for (int i = 0; i < 100; ++i) limited->write_sample(7);
  EXPECT_EQ(limited->stop_note(), "recording reached the WAV size limit; later audio was not saved");
  ASSERT_TRUE(limited->finalize());
  const std::string cut = read_file(path);
  EXPECT_EQ(cut.size(), 52u);
  EXPECT_EQ(u32_at(cut, 40), 8u);
  EXPECT_EQ(u32_at(cut, 4), 44u);
}

TEST(WavFile, RepairOfInterruptedRecordings) {
  DataFolder data;
  const auto path = data.dir() / "r.wav";
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::pair<uint32_t, uint32_t>> expected;  // RIFF and data size; none: unchanged
    // Offset of the data size field; the samples start 4 bytes after it.
    size_t size_at;
  };
  const std::string mono = pcm16_header(1, 48000, 0);
  std::string riff_only = mono;
  // A nonzero RIFF size beside a zero data size shows that one zero field is enough to trigger the
  // repair.
  riff_only[4] = 1;
  std::string both = pcm16_header(1, 48000, 2);
  // Expected sizes are worked out per frame: 101 mono bytes round down to 100, and RIFF is 36 +
  // 100. With four channels a frame has 8 bytes, so 29 bytes round down to 24, and RIFF is 60 +
  // 24.
  const Case cases[] = {
      {"mono, zero sizes", mono + std::string(96000, '\1'), std::pair{96036u, 96000u}, 40},
      {"cut inside a sample", mono + std::string(101, '\1'), std::pair{136u, 100u}, 40},
      {"four channels", pcm16_header(4, 48000, 0) + std::string(8 * 3 + 5, '\1'), std::pair{84u, 24u}, 64},
      {"zero data size only", riff_only + std::string(10, '\1'), std::pair{46u, 10u}, 40},
      {"sizes present", both + std::string(50, '\1'), std::nullopt, 40},
      {"too short", mono.substr(0, 40), std::nullopt, 0},
      {"not RIFF", "RIFX" + mono.substr(4) + "ab", std::nullopt, 40},
  };
  for (const auto& c : cases) {
    write_file(path, c.bytes);
    repair_wav_header(path);
    const std::string after = read_file(path);
    if (!c.expected) {
      EXPECT_EQ(after, c.bytes) << c.what;
      continue;
    }
    // Cut where the data chunk ends: no part of a frame stays behind it.
    EXPECT_EQ(after.size(), c.size_at + 4 + c.expected->second) << c.what;
    EXPECT_EQ(u32_at(after, 4), c.expected->first) << c.what;
    EXPECT_EQ(u32_at(after, c.size_at), c.expected->second) << c.what;
  }
  // 96000 bytes of mono are 48000 frames, exactly one second once the size is mended.
  write_file(path, mono + std::string(96000, '\1'));
  repair_wav_header(path);
  EXPECT_EQ(wav_duration_ms(path), 1000u);
}

TEST(WavFile, HeaderRefusals) {
  // The string lives only until the lambda returns. That is enough, because the returned header
  // holds numbers and no pointer into the bytes.
  auto parse = [](std::string bytes) {
    return parse_wav_header(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  };
  std::string no_channels = pcm16_header(1, 48000, 0);
  // Offset 22 is the low byte of the channel count, turning 1 into 0.
  no_channels[22] = 0;
  std::string float_format = pcm16_header(1, 48000, 0);
  float_format[20] = 3;  // float, but 16 bits
  std::string alaw = pcm16_header(1, 48000, 0);
  alaw[20] = 6;
  EXPECT_TRUE(parse(pcm16_header(1, 48000, 0)));
  EXPECT_FALSE(parse(no_channels));
  EXPECT_FALSE(parse(float_format));
  EXPECT_FALSE(parse(alaw));
  // The explicit length keeps the embedded zero bytes, which would otherwise end the literal at
  // the first one.
  EXPECT_FALSE(parse(std::string("RIFF\0\0\0\0WAVEdata\0\0\0\0", 20)));
  // No sample bytes follow these headers, so only the declared length counts: 5 is not a multiple
  // of the 2-byte sample, while 6 is, even though a stereo frame takes 4.
  EXPECT_FALSE(parse(pcm16_header(2, 48000, 5))) << "half a sample";
  EXPECT_TRUE(parse(pcm16_header(2, 48000, 6))) << "whole samples, half a frame";
  EXPECT_TRUE(parse(pcm16_header(2, 48000, 8)));
  // A chunk before the format chunk is walked past.
  std::string listed = pcm16_header(1, 8000, 4);
  // The chunk declares 3 bytes but occupies 4, since RIFF pads chunks to an even length. With its
  // 8-byte head it shifts the samples from offset 44 to 56.
  listed.insert(12, std::string("LIST\3\0\0\0abc\0", 12));
  auto header = parse(listed);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->data_offset, 56u);
}

}  // namespace
}  // namespace dz::ai_minutes
